/*
 * Builds the hosts side panel and connects its parts: the store's hosts go through HostListModel
 * and a filter model into the list view. Changes flow one way, since the actions here never edit
 * rows but call the workspace or the store, whose changed signal then brings the model up to date.
 * Menu actions and the delete task can run after the panel is gone, so they carry host ids and
 * guarded pointers rather than pointers to hosts.
 */
#include "shell/hosts_panel.h"

#include "error.h"
#include "hosts/ssh_import_dialog.h"
#include "shell/dialogs.h"
#include "shell/host_filter_model.h"
#include "shell/host_list.h"
#include "shell/host_list_model.h"
#include "shell/host_list_view.h"
#include "shell/overlay_host.h"
#include "shell/panel_header.h"
#include "shell/shell_controller.h"
#include "shell/tool_icon.h"
#include "shell/user_task.h"
#include "storage/app_store.h"
#include "theme/icons.h"
#include "theme/theme.h"
#include "workspace/workspace.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace brisklane {

QLineEdit* makeFilterField(const QString& placeholder, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(QStringLiteral("FilterField"));
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(placeholder);
    field->setClearButtonEnabled(true);
    auto* search =
        field->addAction(icons::icon(QStringLiteral("search"), Theme::muted()), QLineEdit::LeadingPosition);
    // The icon is made with a fixed colour, so a theme change needs a new one. The field is the
    // connection's context and also owns the action, so the lambda cannot run with a dead
    // `search`.
    QObject::connect(&Theme::instance(), &Theme::changed, field,
                     [search] { search->setIcon(icons::icon(QStringLiteral("search"), Theme::muted())); });
    return field;
}

QLineEdit* addFilterRow(QBoxLayout* column, const QString& placeholder, QWidget* parent) {
    QLineEdit* field = makeFilterField(placeholder, parent);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(12, 0, 12, 8);
    row->addWidget(field);
    // The column takes ownership of the row layout, so nothing has to delete it.
    column->addLayout(row);
    return field;
}

HostsPanel::HostsPanel(const ShellServices& services, std::function<void(const QString&)> editHost,
                       QWidget* parent)
    : QWidget(parent)
    , _services(services)
    , _editHost(std::move(editHost)) {
    setObjectName(QStringLiteral("HostsPanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* add = new ToolIcon(QStringLiteral("plus"), QStringLiteral("New host"));
    add->setObjectName(QStringLiteral("NewHostButton"));
    // An empty id goes to the same callback that the Edit item calls with a host's id.
    connect(add, &QAbstractButton::clicked, this, [this] { _editHost(QString()); });
    auto* import = new ToolIcon(QStringLiteral("file-import"), QStringLiteral("Import from ~/.ssh/config"));
    import->setObjectName(QStringLiteral("ImportSshConfigButton"));
    connect(import, &QAbstractButton::clicked, this, [this] {
        // Without an overlay for dialogs the click does nothing.
        if (OverlayHost* overlay = _services.controller.dialogContext())
            startUserTask(importSshConfig(*overlay, _services.store),
                          QStringLiteral("Importing ~/.ssh/config"), overlay);
    });
    column->addWidget(new PanelHeader(QStringLiteral("Hosts"), {import, add}, this));
    _filter = addFilterRow(column, QStringLiteral("Filter hosts"), this);
    _model = new HostListModel(this);
    // The store's signal tells only of later changes, so the hosts already there are loaded by
    // hand.
    _model->sync(services.store.hosts);
    _filtered = new HostFilterModel(this);
    _filtered->setSourceModel(_model);
    _list = new HostListView(this);
    _list->setAccessibleName(QStringLiteral("Hosts"));
    _list->setModel(_filtered);
    column->addWidget(_list, 1);
    connect(_filter, &QLineEdit::textChanged, this, [this](const QString& text) {
        // The filter text is set first because _refreshEmptyText reads it back from the filter
        // model to choose its wording.
        _filtered->setFilterText(text);
        _refreshEmptyText();
    });
    connect(&services.store, &AppStore::changed, this, [this] {
        _model->sync(_services.store.hosts);
        _refreshEmptyText();
    });
    connect(_list, &HostListView::hostActivated, this,
            [this](const QString& id) { _services.workspace.openTerminal(id); });
    connect(_list, &HostListView::menuRequested, this, [this](const QString& id, QPoint at) {
        startUserTask(showAppContextMenu(window(), at, menuFor(id)), QStringLiteral("The menu"), this);
    });
    // This needs both _list and _filtered, so it comes after they are created.
    _refreshEmptyText();
}

void HostsPanel::_refreshEmptyText() {
    _list->setEmptyText(_filtered->filterText().isEmpty() ? QStringLiteral("No hosts yet. Use + to add one.")
                                                          : QStringLiteral("No hosts match."));
}

std::vector<MenuItemSpec> HostsPanel::menuFor(const QString& hostId) {
    // The menu can outlive the panel. Edit and Delete test this pointer before using the panel,
    // while Connect, Open SFTP and Duplicate capture the workspace or store directly, which
    // therefore must outlive the menu.
    QPointer<HostsPanel> self(this);
    Workspace& workspace = _services.workspace;
    AppStore& store = _services.store;
    return {
        {.label = QStringLiteral("Connect"),
         .icon = QStringLiteral("terminal"),
         .onTap = [&workspace, hostId] { workspace.openTerminal(hostId); }},
        {.label = QStringLiteral("Open SFTP"),
         .icon = QStringLiteral("folder-open"),
         .onTap = [&workspace, hostId] { workspace.openSftp(hostId); }},
        MenuItemSpec::separator(),
        {.label = QStringLiteral("Edit"),
         .icon = QStringLiteral("edit"),
         .onTap =
             [self, hostId] {
                 if (self)
                     self->_editHost(hostId);
             }},
        {.label = QStringLiteral("Duplicate"),
         .icon = QStringLiteral("copy"),
         .onTap = [&store, hostId, self] { duplicateHost(store, hostId, failureNoticeFor(self)); }},
        {.label = QStringLiteral("Delete"),
         .icon = QStringLiteral("trash"),
         .onTap =
             [self, hostId] {
                 if (self)
                     startUserTask(self->deleteHost(hostId), QStringLiteral("Deleting the host"), self);
             },
         .danger = true},
    };
}

void HostsPanel::duplicateHost(AppStore& store, const QString& hostId, CrashLog::FailureNotice failed) {
    // The host is looked up again when the item is chosen, because it may have been deleted while
    // the menu was open; then nothing happens.
    const Host* host = store.hostById(hostId);
    if (!host)
        return;
    // The duplicate is a complete value before upsertHost is called, so the save does not rely on
    // `host`, which points at the store's record. The task is not awaited, and `failed` is handed
    // over with it.
    CrashLog::detach(store.upsertHost(hostlist::duplicate(store.hosts, *host)),
                     QStringLiteral("Duplicating the host"), std::move(failed));
}

// The id is taken by value so that the coroutine keeps its own copy; a reference could dangle once
// the caller has returned at the first suspension.
QCoro::Task<void> HostsPanel::deleteHost(QString hostId) {
    OverlayHost* overlay = _services.controller.dialogContext();
    const Host* host = _services.store.hostById(hostId);
    if (!overlay || !host)
        co_return;
    // Taken before the first co_await, as the panel may be destroyed while the question is open.
    // Nothing after that point goes through `this` or `host`; keep it so when adding steps.
    AppStore& store = _services.store;
    // The overlay can also disappear during either wait, so it is tested again before a notice is
    // shown.
    QPointer<OverlayHost> notices(overlay);
    // The host's name goes into the question here, while the pointer from the lookup is still
    // good.
    auto asking = confirm(*overlay, QStringLiteral("Delete ") + host->name + QStringLiteral("?"),
                          QStringLiteral("Removes the host and its saved credentials."));
    if (!co_await std::move(asking))
        co_return;
    try {
        auto deleting = store.deleteHost(hostId);
        co_await std::move(deleting);
    } catch (const Error& error) {
        if (notices)
            notices->showNotice(error.message(), true);
    }
}

} // namespace brisklane
