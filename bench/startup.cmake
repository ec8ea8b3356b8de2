# Start-up of the app with a large vault, to its first painted frame.
add_executable(startup_bench startup_bench.cpp)
target_link_libraries(startup_bench PRIVATE brisklane_core brisklane_flags)
target_compile_definitions(startup_bench PRIVATE BRISKLANE_APP_PATH="$<TARGET_FILE:brisklane>")
add_dependencies(startup_bench brisklane)

# The hosts panel with 10,000 hosts in process: built, a focus change, a filter keystroke, a host edit.
if(TARGET brisklane_ui_world)
  add_executable(hosts_panel_bench hosts_panel_bench.cpp)
  target_link_libraries(hosts_panel_bench PRIVATE brisklane_ui_world brisklane_flags)
endif()
