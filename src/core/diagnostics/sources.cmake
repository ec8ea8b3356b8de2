# Build settings of the vendor's services (overridable at run time by environment variables of the same names),
# the app's version, and the crash log.
set(BRISKLANE_VENDOR_API_BASE "https://api.brisklane.app" CACHE STRING "Base address of the vendor's API")
set(BRISKLANE_TRUSTED_DOMAIN "brisklane.app" CACHE STRING "Web domain whose hosts may serve installers")
set(BRISKLANE_ACCOUNT_BASE "https://account.brisklane.app" CACHE STRING "Base address of the account backend")
set(BRISKLANE_WEBSITE "https://brisklane.app" CACHE STRING "The vendor's web site")
target_sources(brisklane_core PRIVATE
  app_info.cpp app_info.h
  diagnostics/crash_log.cpp diagnostics/crash_log.h)
set_source_files_properties(app_info.cpp PROPERTIES COMPILE_DEFINITIONS
  "BRISKLANE_APP_VERSION=\"${PROJECT_VERSION}\";BRISKLANE_VENDOR_API_BASE=\"${BRISKLANE_VENDOR_API_BASE}\";BRISKLANE_TRUSTED_DOMAIN=\"${BRISKLANE_TRUSTED_DOMAIN}\";BRISKLANE_ACCOUNT_BASE=\"${BRISKLANE_ACCOUNT_BASE}\";BRISKLANE_WEBSITE=\"${BRISKLANE_WEBSITE}\"")
