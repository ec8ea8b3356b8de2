# SFTP transfers against OpenSSH's sftp on loopback (needs root for the sshd fixture).
add_executable(sftp_bench sftp_bench.cpp sftp_small_files.cpp sftp_small_files.h)
target_link_libraries(sftp_bench PRIVATE brisklane_bench_support brisklane_flags)
brisklane_pch_reuse(sftp_bench brisklane_bench_support)
