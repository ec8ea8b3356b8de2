# Widget tests: the screens on the offscreen platform, driven with QTest input.

# The world the widget tests drive (services, a store, the frame), compiled once for all of them.
add_library(brisklane_ui_world STATIC ui/ui_world.cpp ui/ui_world.h)
target_include_directories(brisklane_ui_world PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/ui)
target_link_libraries(brisklane_ui_world PUBLIC brisklane_app brisklane_test_support brisklane_test_peers
                                         PRIVATE brisklane_flags)
brisklane_pch(brisklane_ui_world ${BRISKLANE_PCH_UI} ${BRISKLANE_PCH_TEST})

brisklane_test(ui_tests WIDGETS LABELS ui
  SOURCES ui/ui_test_main.cpp
          ui/theme_test.cpp ui/dialogs_test.cpp ui/frame_test.cpp ui/shell_test.cpp ui/lock_screen_test.cpp
          ui/startup_test.cpp ui/single_instance_test.cpp ui/panels_test.cpp ui/sftp_pane_test.cpp ui/forwards_test.cpp
          ui/approval_test.cpp ui/terminal_input_test.cpp ui/terminal_view_test.cpp
          ui/sync_dialog_test.cpp ui/mcp_clients_test.cpp ui/account_test.cpp ui/settings_test.cpp
          ui/command_palette_test.cpp ui/ssh_import_test.cpp ui/sign_in_prompt_test.cpp support/otp_sshd.h
          ui/recording_player_test.cpp
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
target_compile_definitions(ui_tests PRIVATE BRISKLANE_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")

# The real window: the program itself under Xvfb, found and driven with xdotool.
add_test(NAME window.real_x11 COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/ui/window_test.sh $<TARGET_FILE:brisklane>)
set_tests_properties(window.real_x11 PROPERTIES LABELS window TIMEOUT 120)

# scripts/screenshots: the main screens rendered offscreen into PNG files.
add_executable(ui_screenshots ui/screenshots.cpp)
target_link_libraries(ui_screenshots PRIVATE brisklane_ui_world brisklane_flags)
brisklane_pch_reuse(ui_screenshots brisklane_ui_world)

# The approval prompt against the official MCP SDK client and a real sshd, through the application's own
# start-up (needs the npm packages of the interop set-up test).
brisklane_test(ui_interop_tests WIDGETS LABELS ui integration ssh
  SOURCES ui/ui_test_main.cpp ui/approval_interop_test.cpp
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
  PROPERTIES FIXTURES_REQUIRED mcp_sdk)
target_compile_definitions(ui_interop_tests PRIVATE BRISKLANE_INTEROP_CACHE="${BRISKLANE_INTEROP_CACHE}")

# The terminal pane against a real sshd (typing, sizes, full-screen programs, pastes, snippets).
brisklane_test(terminal_ui_ssh_tests WIDGETS LABELS ui integration ssh
  SOURCES ui/ui_test_main.cpp ui/terminal_ssh_test.cpp
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
