# MCP client set-up (configuration merges, links, the .mcpb bundle) and the stdio bridge program.
brisklane_test(mcp_clients_tests LABELS unit SOURCES unit/mcp_clients_test.cpp)
brisklane_test(bridge_tests LABELS integration SOURCES integration/bridge_test.cpp)
add_dependencies(bridge_tests brisklane-mcp)
target_compile_definitions(bridge_tests PRIVATE BRISKLANE_BRIDGE_PATH="$<TARGET_FILE:brisklane-mcp>")

# `cmake --install` of this build tree: the installed program loads the bundled libssh, the bridge answers.
brisklane_test(install_tests LABELS integration SOURCES integration/install_test.cpp)
add_dependencies(install_tests brisklane brisklane-mcp)
target_compile_definitions(install_tests PRIVATE BRISKLANE_CMAKE_COMMAND="${CMAKE_COMMAND}"
                                                 BRISKLANE_BUILD_DIR="${CMAKE_BINARY_DIR}"
                                                 BRISKLANE_BUNDLED_LIBSSH=$<BOOL:${BRISKLANE_BUNDLED_LIBSSH}>)
