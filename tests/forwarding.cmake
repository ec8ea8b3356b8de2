# Forwarding and SOCKS5 tests.
