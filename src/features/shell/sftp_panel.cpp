/*
 * Lists the saved hosts as rows that open file browsers in the workspace. Changes of the filter,
 * the store and the workspace all lead to `_rebuild`, which writes everything the rows depend on
 * into one string and replaces the rows only when that string differs from the last one. Clicks
 * and menu actions call the workspace, whose change signal then brings the tab dots up to date.
 */
#include "shell/sftp_panel.h"

#include "shell/host_list.h"
#include "shell/hosts_panel.h"
#include "shell/icon_tile.h"
#include "shell/panel_header.h"
#include "shell/panel_list.h"
#include "shell/panel_row.h"
#include "shell/user_task.h"
#include "storage/app_store.h"
#include "theme/theme.h"
#include "workspace/workspace.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace brisklane {

namespace {

const QColor amber(0xF5, 0x9E, 0x0B);

} // namespace

SftpPanel::SftpPanel(const ShellServices& services, QWidget* parent)
    : QWidget(parent)
    , _services(services) {
    setObjectName(QStringLiteral("SftpPanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new PanelHeader(QStringLiteral("SFTP"), {}, this));
    auto* help = new QLabel(QStringLiteral("Pick a host to browse its files."), this);
    help->setFont(Theme::font(12));
    help->setProperty("tone", QStringLiteral("muted"));
    help->setContentsMargins(14, 0, 14, 8);
    column->addWidget(help);
    _filter = addFilterRow(column, QStringLiteral("Filter hosts"), this);
    // Lower-cased once here, so that `hostlist::filtered` and the comparison string in `_rebuild`
    // get the same form.
    connect(_filter, &QLineEdit::textChanged, this, [this](const QString& text) {
        _filterText = text.toLower();
        _rebuild();
    });
    _list = new PanelList(this);
    column->addWidget(_list, 1);
    // A row shows both host data and the state of its SFTP tab, so either source can make it
    // stale.
    connect(&services.store, &AppStore::changed, this, &SftpPanel::_rebuild);
    connect(&services.workspace, &Workspace::changed, this, &SftpPanel::_rebuild);
    _rebuild();
}

// Compares first and builds second. Anything new that a row displays must also go into `shown`, or
// a change of it will not reach the screen.
void SftpPanel::_rebuild() {
    const std::vector<const Host*> hosts = hostlist::filtered(_services.store.hosts, _filterText);
    // Most workspace changes (focus, tab switches, splits) leave every row as it is: then nothing is rebuilt.
    QString shown = _filterText;
    for (const Host* host : hosts) {
        const int tab = _services.workspace.sftpTabIndex(host->id);
        // The control characters keep neighbouring fields apart, so that "ab" + "c" and "a" + "bc"
        // give different strings. The last character is the tab state: '-' for no SFTP tab, 't'
        // for one in the background, 'c' for the current one. Switching from a terminal to a
        // host's SFTP tab turns its 't' into 'c' and so rebuilds the rows.
        shown += QChar(0x1E) + host->id + QChar(0x1F) + host->name + QChar(0x1F) + hostlist::subtitle(*host) +
                 QChar(tab < 0                                    ? u'-'
                       : tab == _services.workspace.activeIndex() ? u'c'
                                                                  : u't');
    }
    // A null string equals an empty one, so without the isNull test the first run with no hosts
    // and no filter would return here and never set the empty text.
    if (shown == _shown && !_shown.isNull())
        return;
    _shown = std::move(shown);
    _list->clear();
    // The same empty list has two causes, told apart by the filter: nothing saved yet, or nothing
    // that matches.
    if (hosts.empty()) {
        _list->setEmptyText(_filterText.isEmpty() ? QStringLiteral("No hosts yet. Add one under Hosts.")
                                                  : QStringLiteral("No hosts match."));
        return;
    }
    Workspace& workspace = _services.workspace;
    for (const Host* host : hosts) {
        PanelRow::Content content;
        content.leading = new IconTile({.icon = QStringLiteral("folder"),
                                        .color = [] { return amber; },
                                        .iconSize = 17,
                                        .tileSize = 30,
                                        .tileAlpha = 36});
        content.title = host->name;
        content.subtitle = hostlist::subtitle(*host);
        // Negative when the host has no SFTP tab; the row then gets no dot.
        const int tab = workspace.sftpTabIndex(host->id);
        if (tab >= 0) {
            const bool current = tab == workspace.activeIndex();
            auto* dot = new Dot(8, current ? std::function<QColor()>(&Theme::primary) : &Theme::muted);
            dot->setObjectName(current ? QStringLiteral("CurrentTabDot") : QStringLiteral("TabDot"));
            dot->setToolTip(QStringLiteral("SFTP tab open"));
            content.trailing = dot;
        }
        auto* row = new PanelRow(std::move(content));
        row->setObjectName(QStringLiteral("SftpHostRow"));
        row->setProperty("hostId", host->id);
        // The slots outlive this loop, so they keep a copy of the id and not the `host` pointer,
        // which a change of the store may leave dangling.
        const QString id = host->id;
        connect(row, &PanelRow::clicked, this, [this, id] { _services.workspace.showSftp(id); });
        connect(row, &PanelRow::contextRequested, this, [this, id](QPoint at) {
            startUserTask(showAppContextMenu(window(), at, menuFor(id)), QStringLiteral("The menu"), this);
        });
        _list->add(row);
    }
}

// The actions hold the workspace and a copy of the id but not the panel, so they do not depend on
// the row that was clicked. "Browse files" does the same as a click on the row.
std::vector<MenuItemSpec> SftpPanel::menuFor(const QString& hostId) {
    Workspace& workspace = _services.workspace;
    return {
        {.label = QStringLiteral("Browse files"),
         .icon = QStringLiteral("folder-open"),
         .onTap = [&workspace, hostId] { workspace.showSftp(hostId); }},
        {.label = QStringLiteral("Open in new tab"),
         .icon = QStringLiteral("tab"),
         .onTap = [&workspace, hostId] { workspace.openSftp(hostId); }},
        MenuItemSpec::separator(),
        {.label = QStringLiteral("Open terminal"),
         .icon = QStringLiteral("terminal"),
         .onTap = [&workspace, hostId] { workspace.openTerminal(hostId); }},
    };
}

} // namespace brisklane
