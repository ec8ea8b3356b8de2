# MCP: approvals, audit log, configuration directory.
target_sources(brisklane_core PRIVATE
  mcp/config_dir.cpp mcp/config_dir.h
  mcp/audit_log.cpp mcp/audit_log.h
  mcp/approval_broker.cpp mcp/approval_broker.h)
