# SFTP transfers against OpenSSH's sftp on loopback (needs root for the sshd fixture).
add_executable(sftp_bench sftp_bench.cpp ${PROJECT_SOURCE_DIR}/tests/support/sshd_fixture.cpp
                          ${PROJECT_SOURCE_DIR}/tests/support/test_support.cpp)
target_include_directories(sftp_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
find_package(GTest REQUIRED)
target_link_libraries(sftp_bench PRIVATE brisklane_core brisklane_flags GTest::gtest)
