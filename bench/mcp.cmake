# MCP server latency (needs root for the sshd fixture).
add_executable(mcp_bench mcp_bench.cpp ${PROJECT_SOURCE_DIR}/tests/support/sshd_fixture.cpp
                         ${PROJECT_SOURCE_DIR}/tests/support/test_support.cpp)
target_include_directories(mcp_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
find_package(GTest REQUIRED)
target_link_libraries(mcp_bench PRIVATE brisklane_core brisklane_flags GTest::gtest)
