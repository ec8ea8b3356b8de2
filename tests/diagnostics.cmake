# The crash log against a local stand-in of the vendor's crash endpoint.
brisklane_test(diagnostics_tests LABELS unit SOURCES unit/crash_log_test.cpp)

# The update service against a stand-in of the vendor's API and a TLS installer host with a test certificate.
brisklane_test(update_tests LABELS integration
  SOURCES integration/update_service_test.cpp support/tls_file_server.cpp support/tls_file_server.h)

# The account service against a stand-in of the account server, with the test playing the browser.
brisklane_test(auth_tests LABELS integration
  SOURCES integration/auth_service_test.cpp)
