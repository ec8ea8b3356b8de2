# Phone sync: the envelope format and the one-shot LAN endpoint.
target_sources(brisklane_core PRIVATE
  sync/sync_protocol.cpp sync/sync_protocol.h
  sync/sync_server.cpp sync/sync_server.h)
