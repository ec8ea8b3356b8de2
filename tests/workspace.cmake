# Workspace tests.
