# MCP server latency (needs root for the sshd fixture).
add_executable(mcp_bench mcp_bench.cpp)
target_link_libraries(mcp_bench PRIVATE brisklane_bench_support brisklane_flags)
brisklane_pch_reuse(mcp_bench brisklane_bench_support)
# A short run as a test: it fails when any answer it times is not the right one.
add_test(NAME mcp_bench.answers COMMAND mcp_bench 20 5)
set_tests_properties(mcp_bench.answers PROPERTIES LABELS "integration;ssh")
