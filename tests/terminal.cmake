# The terminal engine alone: standard C++ and GoogleTest, no Qt.
add_executable(terminal_tests unit/terminal_emulator_test.cpp)
target_link_libraries(terminal_tests PRIVATE brisklane_terminal GTest::gtest GTest::gtest_main brisklane_flags)
gtest_discover_tests(terminal_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "unit")
