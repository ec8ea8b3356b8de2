#pragma once

#include "diagnostics/crash_log.h"
#include "shell/overlay_host.h" // callers pass their dialog host, which must convert to QWidget*

#include <QCoroTask>
#include <QString>

namespace brisklane {

// The notice that tells the user about failed work in the window of `from`: an error notice in its in-window
// dialog host (the card's own host for a widget on a card), found when this is called. Nothing is shown once
// that host is gone.
CrashLog::FailureNotice failureNoticeFor(QWidget* from);

// Starts `task`, work that a user action started and that nobody awaits. An exception escaping it is
// recorded in the crash log with `name` ("Deleting the host") and shown in the window of `from` as an error
// notice naming the work; the window goes on either way.
template <typename T>
void startUserTask(QCoro::Task<T> task, const QString& name, QWidget* from) {
    CrashLog::detach(std::move(task), name, failureNoticeFor(from));
}

} // namespace brisklane
