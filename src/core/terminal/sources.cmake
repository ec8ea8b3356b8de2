# Terminal engine: parser, screen and scrollback. Standard C++ only (no Qt), so that its fuzz target builds
# with clang alone.
add_library(brisklane_terminal STATIC
  ${CMAKE_CURRENT_LIST_DIR}/terminal_limits.h
  ${CMAKE_CURRENT_LIST_DIR}/terminal_cell.h
  ${CMAKE_CURRENT_LIST_DIR}/intern_table.h
  ${CMAKE_CURRENT_LIST_DIR}/char_width.cpp ${CMAKE_CURRENT_LIST_DIR}/char_width.h
  ${CMAKE_CURRENT_LIST_DIR}/char_width_table.inc
  ${CMAKE_CURRENT_LIST_DIR}/terminal_parser.cpp ${CMAKE_CURRENT_LIST_DIR}/terminal_parser.h
  ${CMAKE_CURRENT_LIST_DIR}/terminal_scrollback.cpp ${CMAKE_CURRENT_LIST_DIR}/terminal_scrollback.h
  ${CMAKE_CURRENT_LIST_DIR}/terminal_shell_marks.cpp ${CMAKE_CURRENT_LIST_DIR}/terminal_shell_marks.h
  ${CMAKE_CURRENT_LIST_DIR}/terminal_emulator.cpp ${CMAKE_CURRENT_LIST_DIR}/terminal_emulator.h
  ${CMAKE_CURRENT_LIST_DIR}/terminal_search.cpp ${CMAKE_CURRENT_LIST_DIR}/terminal_search.h
)
target_include_directories(brisklane_terminal PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(brisklane_terminal PRIVATE brisklane_flags)
target_link_libraries(brisklane_core PUBLIC brisklane_terminal)
