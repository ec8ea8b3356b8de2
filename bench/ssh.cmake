# SSH layer against OpenSSH on loopback (needs root for the sshd fixture).
add_executable(ssh_bench ssh_bench.cpp ${PROJECT_SOURCE_DIR}/tests/support/sshd_fixture.cpp
                         ${PROJECT_SOURCE_DIR}/tests/support/test_support.cpp)
target_include_directories(ssh_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
find_package(GTest REQUIRED)
target_link_libraries(ssh_bench PRIVATE brisklane_core brisklane_flags GTest::gtest)

# Terminal model alone, no network.
add_executable(terminal_bench terminal_bench.cpp)
target_link_libraries(terminal_bench PRIVATE brisklane_core brisklane_flags)
