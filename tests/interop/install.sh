#!/usr/bin/env bash
# Installs the pinned MCP SDK (package-lock.json) into a cache folder of the build tree, with the client
# script beside it, so the interop tests run it from there.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")" && pwd)
cache=$1
mkdir -p "$cache"
cp "$source_dir/package.json" "$source_dir/package-lock.json" "$source_dir/mcp_client.mjs" "$source_dir/approval_client.mjs" "$cache/"
cd "$cache"
if [ ! -d node_modules/@modelcontextprotocol/sdk ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
