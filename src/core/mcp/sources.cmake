# MCP: approvals, audit log, configuration directory.
target_sources(brisklane_core PRIVATE
  mcp/config_dir.cpp mcp/config_dir.h
  mcp/audit_log.cpp mcp/audit_log.h
  mcp/approval_broker.cpp mcp/approval_broker.h)
target_sources(brisklane_core PRIVATE
  mcp/tool_def.h
  mcp/json_rpc.cpp mcp/json_rpc.h
  mcp/command_rules.cpp mcp/command_rules.h
  mcp/tool_registry.cpp mcp/tool_registry.h
  mcp/mcp_server.cpp mcp/mcp_server.h)

# MCP client set-up: configuration entries, install links and the .mcpb bundle (a ZIP written with zlib).
find_package(ZLIB REQUIRED)
set(BRISKLANE_VENDOR_WEB_SITE "https://brisklane.app" CACHE STRING
    "Vendor web site named in the .mcpb manifest (environment variable BRISKLANE_VENDOR_WEB_SITE overrides it)")
set(BRISKLANE_CURSOR_DEEPLINK_AUTHORITY "anysphere.cursor-deeplink" CACHE STRING
    "Authority of Cursor's MCP install deep link (environment variable BRISKLANE_CURSOR_DEEPLINK_AUTHORITY overrides it)")
target_sources(brisklane_core PRIVATE mcp/mcp_clients.cpp mcp/mcp_clients.h)
target_link_libraries(brisklane_core PRIVATE ZLIB::ZLIB)
set_property(SOURCE mcp/mcp_clients.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  "BRISKLANE_VENDOR_WEB_SITE=\"${BRISKLANE_VENDOR_WEB_SITE}\""
  "BRISKLANE_CURSOR_DEEPLINK_AUTHORITY=\"${BRISKLANE_CURSOR_DEEPLINK_AUTHORITY}\""
  "BRISKLANE_APP_VERSION=\"${PROJECT_VERSION}\"")
