# Update service: manifest check, verified installer download, installer start.
target_sources(brisklane_core PRIVATE update/update_service.cpp update/update_service.h)
