# MCP client set-up (configuration merges, links, the .mcpb bundle) and the stdio bridge program.
brisklane_test(mcp_clients_tests LABELS unit SOURCES unit/mcp_clients_test.cpp)
