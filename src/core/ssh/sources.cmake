# SSH layer: connection threads, pool, terminal sessions.
target_link_libraries(brisklane_core PUBLIC ssh)
