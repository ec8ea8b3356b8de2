# vcpkg's x64-windows, except that libssh reads its socket 64 KiB at a time instead of 4 KiB (its own
# MAX_BUF_SIZE setting), as the bundled libssh of the Linux build does: see cmake/bundled_libssh.cmake.
set(VCPKG_TARGET_ARCHITECTURE x64)
set(VCPKG_CRT_LINKAGE dynamic)
set(VCPKG_LIBRARY_LINKAGE dynamic)

if(PORT STREQUAL "libssh")
  set(VCPKG_C_FLAGS "/DMAX_BUF_SIZE=65536")
  set(VCPKG_CXX_FLAGS "")
endif()
