# Forwarding service and SOCKS5 proxy.
target_sources(brisklane_core PRIVATE
  forwarding/socket_error.h
  forwarding/socks5_parser.cpp forwarding/socks5_parser.h
  forwarding/tcp_stream.cpp forwarding/tcp_stream.h
  forwarding/tcp_listener.cpp forwarding/tcp_listener.h
  forwarding/forward_conn.cpp forwarding/forward_conn.h
  forwarding/forward_service.cpp forwarding/forward_service.h
)
