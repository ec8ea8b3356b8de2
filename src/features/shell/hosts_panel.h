#pragma once

#include "diagnostics/crash_log.h"
#include "shell/app_context_menu.h"
#include "shell/shell_services.h"

#include <QWidget>

#include <functional>
#include <vector>

class QBoxLayout;

class QLineEdit;

namespace brisklane {

class HostFilterModel;
class HostListModel;
class HostListView;
struct Host;

// The side panel of saved hosts: a filter, then the hosts sorted by group and name under group headings.
// A click or Enter opens a terminal on the host; the context menu connects, opens SFTP, edits, duplicates and
// deletes. The rows are a model (HostListModel) brought up to date on every store change, which tells the
// view only the rows that changed, behind a filter (HostFilterModel); nothing is built per row, so thousands
// of hosts cost no more than the rows on screen.
class HostsPanel : public QWidget {
    Q_OBJECT

public:
    // `editHost` opens the host editor (empty id: a new host).
    HostsPanel(const ShellServices& services, std::function<void(const QString& hostId)> editHost,
               QWidget* parent = nullptr);

    // The entries of a host's context menu, in order.
    std::vector<MenuItemSpec> menuFor(const QString& hostId);
    HostListView* list() const { return _list; }
    HostListModel* model() const { return _model; }
    QLineEdit* filterField() const { return _filter; }

    // Stores a copy of the host under the next free "name copy" name (not awaited; a failure is recorded and
    // told through `failed`).
    static void duplicateHost(AppStore& store, const QString& hostId, CrashLog::FailureNotice failed = {});
    // Asks, then removes the host and its tunnels.
    QCoro::Task<void> deleteHost(QString hostId);

private:
    void _refreshEmptyText();

    ShellServices _services;
    std::function<void(const QString&)> _editHost;
    QLineEdit* _filter;
    HostListModel* _model;
    HostFilterModel* _filtered;
    HostListView* _list;
};

// A filter field with a search icon at its start, hint `placeholder`.
QLineEdit* makeFilterField(const QString& placeholder, QWidget* parent);
// The same field in its row under a panel's header (12 at the sides, 8 below), added to `column`.
QLineEdit* addFilterRow(QBoxLayout* column, const QString& placeholder, QWidget* parent);

} // namespace brisklane
