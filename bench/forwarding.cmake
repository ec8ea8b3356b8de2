# Tunnels (local, SOCKS5, remote) against OpenSSH on loopback (needs root for the sshd fixture).
add_executable(forward_bench forward_bench.cpp ${PROJECT_SOURCE_DIR}/tests/support/sshd_fixture.cpp
                             ${PROJECT_SOURCE_DIR}/tests/support/test_support.cpp)
target_include_directories(forward_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
find_package(GTest REQUIRED)
target_link_libraries(forward_bench PRIVATE brisklane_core brisklane_flags GTest::gtest)
