# Build time: a faster linker where the compiler can use one, and precompiled headers for the Qt, standard
# library, JSON, coroutine and GoogleTest headers that nearly every source file includes. Neither changes what
# is built; both can be switched off (BRISKLANE_FAST_LINKER, BRISKLANE_PCH) to check a source's own includes.
include(CheckLinkerFlag)

option(BRISKLANE_FAST_LINKER "Link with lld when the compiler accepts -fuse-ld=lld" ON)
if(BRISKLANE_FAST_LINKER AND NOT MSVC)
  check_linker_flag(CXX -fuse-ld=lld BRISKLANE_HAS_LLD)
  if(BRISKLANE_HAS_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

option(BRISKLANE_PCH "Precompile the headers most sources include" ON)

# What the core library and everything above it includes; the widgets add theirs, the tests GoogleTest and
# QtTest.
set(BRISKLANE_PCH_CORE
  <algorithm> <chrono> <functional> <memory> <optional> <string> <vector>
  <nlohmann/json.hpp>
  <QByteArray> <QDir> <QFile> <QObject> <QPointer> <QString> <QTimer> <QProcess> <QTcpServer> <QTcpSocket>
  <QCoroTask>)
set(BRISKLANE_PCH_UI ${BRISKLANE_PCH_CORE}
  <QApplication> <QHBoxLayout> <QLabel> <QLineEdit> <QPainter> <QPushButton> <QVBoxLayout> <QWidget>)
set(BRISKLANE_PCH_TEST <gtest/gtest.h> <QSignalSpy> <QTemporaryDir> <QTest>)

# brisklane_pch(target HEADERS...): target precompiles the headers for its own sources.
function(brisklane_pch target)
  if(BRISKLANE_PCH)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# brisklane_pch_reuse(target from): target's sources use from's precompiled header. The two must be compiled
# with the same options and the same macros that the headers look at (GCC says so, -Winvalid-pch); in this
# tree that holds for targets that link the same libraries.
function(brisklane_pch_reuse target from)
  if(BRISKLANE_PCH)
    target_precompile_headers(${target} REUSE_FROM ${from})
  endif()
endfunction()
