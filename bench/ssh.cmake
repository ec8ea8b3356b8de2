# SSH layer against OpenSSH on loopback (needs root for the sshd fixture).
add_executable(ssh_bench ssh_bench.cpp)
target_link_libraries(ssh_bench PRIVATE brisklane_bench_support brisklane_flags)
brisklane_pch_reuse(ssh_bench brisklane_bench_support)

# Terminal model alone, no network, against libvterm's screen layer as the reference; then with the view
# painting offscreen, and key press to painted echo against sshd.
add_executable(terminal_bench terminal_bench.cpp)
target_link_libraries(terminal_bench PRIVATE brisklane_ui brisklane_bench_support brisklane_flags PkgConfig::VTERM
                                             Qt6::Test)
target_include_directories(terminal_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
