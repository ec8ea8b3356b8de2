# Forwarding service and SOCKS5 proxy.
