# The terminal engine alone: standard C++ and GoogleTest, no Qt.
add_executable(terminal_tests unit/terminal_emulator_test.cpp unit/terminal_search_test.cpp
  unit/terminal_shell_marks_test.cpp)
target_link_libraries(terminal_tests PRIVATE brisklane_terminal GTest::gtest GTest::gtest_main brisklane_flags)
gtest_discover_tests(terminal_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "unit")

# The fuzz target's committed corpus, run once through the same entry point (under the sanitizers in the asan
# preset). scripts/fuzz runs the target itself with libFuzzer.
add_executable(terminal_fuzz_corpus fuzz/terminal_fuzz.cpp fuzz/corpus_main.cpp)
target_link_libraries(terminal_fuzz_corpus PRIVATE brisklane_terminal brisklane_flags)
add_test(NAME terminal_fuzz_corpus COMMAND terminal_fuzz_corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/terminal)
set_tests_properties(terminal_fuzz_corpus PROPERTIES LABELS "unit")

# Recorded program output replayed into the engine and into tmux; the screens must agree.
add_executable(terminal_diff_tests integration/terminal_diff_test.cpp)
target_link_libraries(terminal_diff_tests PRIVATE brisklane_terminal GTest::gtest GTest::gtest_main brisklane_flags)
target_compile_definitions(terminal_diff_tests PRIVATE BRISKLANE_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
gtest_discover_tests(terminal_diff_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "integration")
