# The committed corpus of each fuzz target of outside input, run once through the target's entry point (under
# the sanitizers in the asan preset). scripts/fuzz runs the targets themselves with libFuzzer.
foreach(target socks5 sync_envelope ssh_config known_hosts json_rpc http_head event_stream cast_file)
  add_executable(${target}_fuzz_corpus fuzz/${target}_fuzz.cpp fuzz/corpus_main.cpp)
  target_link_libraries(${target}_fuzz_corpus PRIVATE brisklane_core brisklane_flags)
  add_test(NAME ${target}_fuzz_corpus
           COMMAND ${target}_fuzz_corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${target})
  set_tests_properties(${target}_fuzz_corpus PROPERTIES LABELS "unit")
endforeach()
