# Tunnels (local, SOCKS5, remote) against OpenSSH on loopback (needs root for the sshd fixture).
add_executable(forward_bench forward_bench.cpp)
target_link_libraries(forward_bench PRIVATE brisklane_bench_support brisklane_flags)
brisklane_pch_reuse(forward_bench brisklane_bench_support)
