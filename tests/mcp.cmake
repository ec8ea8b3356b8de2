# HTTP server, approvals, audit log and the MCP server.
brisklane_test(mcp_unit_tests LABELS unit SOURCES unit/http_server_test.cpp unit/approval_test.cpp)
