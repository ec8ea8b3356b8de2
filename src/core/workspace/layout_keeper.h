#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

namespace brisklane {

class AppStore;
class Workspace;

// Keeps the workspace's layout in "workspace.json" in the data directory while the `restoreTabs` setting is
// on, so that the next start can open the same tabs, splits and hosts again; with the setting off the file
// is removed. Writes are gathered for half a second after a change (a focus change is a change too) and
// made at once when the keeper goes, and each is atomic: a crash leaves the last whole layout.
//
// Lives on the UI thread.
class LayoutKeeper : public QObject {
    Q_OBJECT

public:
    LayoutKeeper(Workspace& workspace, AppStore& store, QObject* parent = nullptr);
    ~LayoutKeeper() override;

    QString path() const;
    // With the setting on, opens the tabs of the saved layout; gives how many. A missing or damaged file
    // opens nothing.
    int restore();
    // Writes (or, with the setting off, removes) the file now.
    void saveNow();

private:
    Workspace& _workspace;
    AppStore& _store;
    QTimer _pending;
};

} // namespace brisklane
