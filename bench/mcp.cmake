# MCP server latency (needs root for the sshd fixture).
add_executable(mcp_bench mcp_bench.cpp)
target_link_libraries(mcp_bench PRIVATE brisklane_bench_support brisklane_flags)
brisklane_pch_reuse(mcp_bench brisklane_bench_support)
