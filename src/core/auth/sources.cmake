# Account service: sign-in, profile and the saved signed-in state.
target_sources(brisklane_core PRIVATE auth/auth_service.cpp auth/auth_service.h
  auth/event_stream.cpp auth/event_stream.h)
