# libssh, built from the release kept in third_party/libssh, as the imported target `ssh`: a shared library, as
# the system's would be (libssh is LGPL), that the build tree's programs find by their run path.
#
# Why not the system's: libssh reads its socket MAX_BUF_SIZE bytes per poll (4 KiB by default, in 0.10 and 0.11
# alike), so a tunnel or a download at loopback speed costs a poll and a recv every 4 KiB, with a TCP window
# update for each. Built with 64 KiB reads, the same client spends about half the CPU per byte (see
# bench/forward_bench). MAX_BUF_SIZE is libssh's own compile-time setting; its source is not changed. It also
# bounds two path-expansion buffers, which only grow with it.
#
# The library is always built optimised, without sanitizers or warnings (it is not our code under test), and
# without GSSAPI, examples or its own tests.

include(ExternalProject)

set(BRISKLANE_LIBSSH_TARBALL ${PROJECT_SOURCE_DIR}/third_party/libssh/libssh-0.11.5.tar.xz)
set(BRISKLANE_LIBSSH_SHA256 6898ba9dd836d618b71dc7a4bb786a502c173cef5cafbf20fe5e0567ba4ea30c)
set(BRISKLANE_LIBSSH_READ_BYTES 65536)

set(_libssh_prefix ${CMAKE_BINARY_DIR}/third_party/libssh)
if(WIN32)
  set(_libssh_library ${_libssh_prefix}/bin/ssh.dll)
  set(_libssh_import ${_libssh_prefix}/lib/ssh.lib)
else()
  set(_libssh_library ${_libssh_prefix}/lib/${CMAKE_SHARED_LIBRARY_PREFIX}ssh${CMAKE_SHARED_LIBRARY_SUFFIX})
  set(_libssh_import "")
endif()

# Frame pointers let the sanitizers' stack traces (and their leak suppressions) name libssh's functions.
set(_libssh_c_flags "${CMAKE_C_FLAGS} -w -fno-omit-frame-pointer -DMAX_BUF_SIZE=${BRISKLANE_LIBSSH_READ_BYTES}")
if(MSVC)
  set(_libssh_c_flags "${CMAKE_C_FLAGS} /w /DMAX_BUF_SIZE=${BRISKLANE_LIBSSH_READ_BYTES}")
endif()

ExternalProject_Add(libssh_bundled
  URL ${BRISKLANE_LIBSSH_TARBALL}
  URL_HASH SHA256=${BRISKLANE_LIBSSH_SHA256}
  PREFIX ${CMAKE_BINARY_DIR}/third_party/libssh-build
  INSTALL_DIR ${_libssh_prefix}
  CMAKE_ARGS
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
    -DCMAKE_INSTALL_LIBDIR=lib
    -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
    -DCMAKE_C_FLAGS=${_libssh_c_flags}
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON
    -DBUILD_SHARED_LIBS=ON
    -DWITH_GSSAPI=OFF
    -DWITH_EXAMPLES=OFF
    -DWITH_PCAP=OFF
    -DUNIT_TESTING=OFF
    -DCLIENT_TESTING=OFF
    -DSERVER_TESTING=OFF
    -DOPENSSL_ROOT_DIR=${OPENSSL_ROOT_DIR}
  # A cache entry keeps the launcher whole when it is a list (a command with arguments).
  CMAKE_CACHE_ARGS -DCMAKE_C_COMPILER_LAUNCHER:STRING=${CMAKE_C_COMPILER_LAUNCHER}
  BUILD_BYPRODUCTS ${_libssh_library} ${_libssh_import}
  DOWNLOAD_EXTRACT_TIMESTAMP OFF
  UPDATE_DISCONNECTED ON)

# The headers are installed at build time; the folder must exist when the target is defined.
file(MAKE_DIRECTORY ${_libssh_prefix}/include)

add_library(ssh SHARED IMPORTED GLOBAL)
set_target_properties(ssh PROPERTIES
  IMPORTED_LOCATION ${_libssh_library}
  INTERFACE_INCLUDE_DIRECTORIES ${_libssh_prefix}/include)
if(WIN32)
  set_target_properties(ssh PROPERTIES IMPORTED_IMPLIB ${_libssh_import})
endif()
add_dependencies(ssh libssh_bundled)

# Installed beside the program's own files rather than in the library folder, where it would stand in for the
# system's libssh of the same soname; the installed programs find it by their run path ($ORIGIN/../<dir>).
set(BRISKLANE_LIBSSH_INSTALL_DIR lib/brisklane)
if(WIN32)
  install(FILES ${_libssh_library} DESTINATION bin)
else()
  # The library and its soname link; not the link for linking, the CMake and pkg-config files.
  install(DIRECTORY ${_libssh_prefix}/lib/ DESTINATION ${BRISKLANE_LIBSSH_INSTALL_DIR}
          FILES_MATCHING PATTERN "libssh.so.*" PATTERN "cmake" EXCLUDE PATTERN "pkgconfig" EXCLUDE)
endif()
