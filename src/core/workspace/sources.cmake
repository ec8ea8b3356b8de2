# Workspace: tabs and split panes.
target_sources(brisklane_core PRIVATE workspace/workspace.cpp workspace/workspace.h)
