# Forwarding and SOCKS5 tests.

# The SOCKS5 handshake without sockets.
brisklane_test(forwarding_unit_tests LABELS unit SOURCES unit/socks5_parser_test.cpp)

# Tunnels against a real sshd, with local target servers and curl as a SOCKS client (needs root for the fixture).
brisklane_test(forwarding_tests LABELS integration ssh
  SOURCES integration/forward_service_test.cpp integration/ssh_test_support.h
  )
