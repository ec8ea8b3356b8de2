# Workspace: tabs and split panes, and the file that keeps their layout for the next start.
target_sources(brisklane_core PRIVATE workspace/workspace.cpp workspace/workspace.h
                                      workspace/layout_keeper.cpp workspace/layout_keeper.h)
