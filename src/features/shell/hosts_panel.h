#pragma once

#include "shell/app_context_menu.h"
#include "shell/shell_services.h"

#include <QWidget>

#include <functional>
#include <vector>

class QBoxLayout;

class QLineEdit;

namespace brisklane {

class PanelList;
struct Host;

// The side panel of saved hosts: a filter, then the hosts sorted by group and name under group headings.
// A click opens a terminal on the host; the context menu connects, opens SFTP, edits, duplicates and deletes.
// Rebuilds its rows when what they show changes (hosts or filter); other changes of the store and changes of
// the workspace leave them alone.
class HostsPanel : public QWidget {
    Q_OBJECT

public:
    // `editHost` opens the host editor (empty id: a new host).
    HostsPanel(const ShellServices& services, std::function<void(const QString& hostId)> editHost,
               QWidget* parent = nullptr);

    // The entries of a host's context menu, in order.
    std::vector<MenuItemSpec> menuFor(const QString& hostId);
    PanelList* list() const { return _list; }
    QLineEdit* filterField() const { return _filter; }

    // Stores a copy of the host under the next free "name copy" name (not awaited).
    static void duplicateHost(AppStore& store, const QString& hostId);
    // Asks, then removes the host and its tunnels.
    QCoro::Task<void> deleteHost(QString hostId);

private:
    void _rebuild();

    ShellServices _services;
    std::function<void(const QString&)> _editHost;
    QString _filterText; // lower-cased
    QString _shown;      // what the rows show, to tell whether a store change touches them
    QLineEdit* _filter;
    PanelList* _list;
};

// A filter field with a search icon at its start, hint `placeholder`.
QLineEdit* makeFilterField(const QString& placeholder, QWidget* parent);
// The same field in its row under a panel's header (12 at the sides, 8 below), added to `column`.
QLineEdit* addFilterRow(QBoxLayout* column, const QString& placeholder, QWidget* parent);

} // namespace brisklane
