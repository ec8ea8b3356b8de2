/*
 * Turns changes in the workspace or the store into one delayed write of the layout file, and reads
 * that file back on request. A change restarts a single-shot timer whose timeout calls `saveNow`;
 * the destructor flushes a wait still running, so the workspace and the store must outlive the
 * keeper.
 */
#include "workspace/layout_keeper.h"

#include "error.h"
#include "models/json.h"
#include "storage/app_store.h"
#include "storage/atomic_file.h"
#include "workspace/workspace.h"

#include <QDir>
#include <QFile>

namespace brisklane {

namespace {
constexpr int gatherMs = 500;
constexpr qint64 maxFileSize = 1024 * 1024;
} // namespace

LayoutKeeper::LayoutKeeper(Workspace& workspace, AppStore& store, QObject* parent)
    : QObject(parent)
    , _workspace(workspace)
    , _store(store) {
    _pending.setSingleShot(true);
    _pending.setInterval(gatherMs);
    connect(&_pending, &QTimer::timeout, this, &LayoutKeeper::saveNow);
    // Starting a running timer restarts it: changes at 0, 300 and 600 ms give one write at 1100
    // ms.
    connect(&_workspace, &Workspace::changed, &_pending, qOverload<>(&QTimer::start));
    connect(&_store, &AppStore::changed, &_pending, qOverload<>(&QTimer::start));
}

LayoutKeeper::~LayoutKeeper() {
    if (_pending.isActive())
        saveNow();
}

QString LayoutKeeper::path() const {
    return QDir(_store.dir).filePath(QStringLiteral("workspace.json"));
}

int LayoutKeeper::restore() {
    if (!_store.settings.restoreTabs)
        return 0;
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxFileSize)
        return 0;
    const Json layout = parseJsonOrDiscarded(file.readAll());
    if (layout.is_discarded())
        return 0;
    return _workspace.restoreLayout(layout);
}

void LayoutKeeper::saveNow() {
    // A direct call also cancels the waiting write, which would only repeat this one.
    _pending.stop();
    if (!_store.settings.restoreTabs) {
        QFile::remove(path());
        return;
    }
    try {
        writeFileAtomically(path(), path() + QStringLiteral(".tmp"), toCompactJson(_workspace.layout()));
    } catch (const Error&) {
        // The last whole layout stays; the next change tries again.
    }
}

} // namespace brisklane
