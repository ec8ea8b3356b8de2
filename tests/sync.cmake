# Phone sync: the envelope format, and the endpoint against a phone written on Node.js's own crypto.
brisklane_test(sync_unit_tests LABELS unit SOURCES unit/sync_protocol_test.cpp)
brisklane_test(sync_session_tests LABELS integration SOURCES integration/sync_session_test.cpp)
target_compile_definitions(sync_session_tests PRIVATE BRISKLANE_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
