# HTTP server, approvals, audit log and the MCP server.
brisklane_test(mcp_unit_tests LABELS unit
  SOURCES unit/http_server_test.cpp unit/approval_test.cpp unit/command_rules_test.cpp)
brisklane_test(mcp_server_tests LABELS unit SOURCES unit/mcp_server_test.cpp)
brisklane_test(tool_registry_tests LABELS integration ssh
  SOURCES integration/tool_registry_test.cpp)

# Interop with the official MCP SDK: the set-up test installs the pinned npm packages into the build tree.
set(BRISKLANE_INTEROP_CACHE ${CMAKE_BINARY_DIR}/interop-cache)
add_test(NAME mcp_interop_setup COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/interop/install.sh ${BRISKLANE_INTEROP_CACHE})
set_tests_properties(mcp_interop_setup PROPERTIES FIXTURES_SETUP mcp_sdk LABELS integration)
brisklane_test(mcp_interop_tests LABELS integration ssh
  SOURCES integration/mcp_interop_test.cpp
  PROPERTIES FIXTURES_REQUIRED mcp_sdk)
add_dependencies(mcp_interop_tests brisklane-mcp)
target_compile_definitions(mcp_interop_tests PRIVATE BRISKLANE_BRIDGE_PATH="$<TARGET_FILE:brisklane-mcp>"
                                                     BRISKLANE_INTEROP_CACHE="${BRISKLANE_INTEROP_CACHE}")
