# The crash log against a local stand-in of the vendor's crash endpoint.
brisklane_test(diagnostics_tests LABELS unit SOURCES unit/crash_log_test.cpp)
