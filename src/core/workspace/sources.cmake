# Workspace: tabs and split panes.
