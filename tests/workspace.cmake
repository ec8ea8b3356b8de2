# Workspace tests: tab and split logic, with sessions that fail fast on a closed local port.
brisklane_test(workspace_tests LABELS unit SOURCES unit/workspace_test.cpp)
