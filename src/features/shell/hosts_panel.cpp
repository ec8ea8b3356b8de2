#include "shell/hosts_panel.h"

#include "error.h"
#include "hosts/ssh_import_dialog.h"
#include "shell/dialogs.h"
#include "shell/host_list.h"
#include "shell/icon_tile.h"
#include "shell/overlay_host.h"
#include "shell/panel_header.h"
#include "shell/panel_list.h"
#include "shell/panel_row.h"
#include "shell/shell_controller.h"
#include "shell/tool_icon.h"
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
    QObject::connect(&Theme::instance(), &Theme::changed, field,
                     [search] { search->setIcon(icons::icon(QStringLiteral("search"), Theme::muted())); });
    return field;
}

QLineEdit* addFilterRow(QBoxLayout* column, const QString& placeholder, QWidget* parent) {
    QLineEdit* field = makeFilterField(placeholder, parent);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(12, 0, 12, 8);
    row->addWidget(field);
    column->addLayout(row);
    return field;
}

namespace {

QWidget* groupHeading(const QString& group) {
    auto* heading = new QWidget();
    heading->setObjectName(QStringLiteral("GroupHeading"));
    auto* row = new QHBoxLayout(heading);
    row->setContentsMargins(10, 10, 10, 4);
    row->setSpacing(8);
    row->addWidget(new IconTile(
        {.icon = QStringLiteral("folder"), .color = &Theme::muted, .iconSize = 14, .tileSize = 16}, heading));
    auto* label = new QLabel(group, heading);
    label->setTextFormat(Qt::PlainText);
    label->setFont(Theme::font(12, QFont::DemiBold));
    row->addWidget(label, 1);
    return heading;
}

} // namespace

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
    connect(add, &QAbstractButton::clicked, this, [this] { _editHost(QString()); });
    auto* import = new ToolIcon(QStringLiteral("file-import"), QStringLiteral("Import from ~/.ssh/config"));
    import->setObjectName(QStringLiteral("ImportSshConfigButton"));
    connect(import, &QAbstractButton::clicked, this, [this] {
        if (OverlayHost* overlay = _services.controller.dialogContext())
            importSshConfig(*overlay, _services.store);
    });
    column->addWidget(new PanelHeader(QStringLiteral("Hosts"), {import, add}, this));
    _filter = addFilterRow(column, QStringLiteral("Filter hosts"), this);
    connect(_filter, &QLineEdit::textChanged, this, [this](const QString& text) {
        _filterText = text.toLower();
        _rebuild();
    });
    _list = new PanelList(this);
    column->addWidget(_list, 1);
    connect(&services.store, &AppStore::changed, this, &HostsPanel::_rebuild);
    _rebuild();
}

void HostsPanel::_rebuild() {
    const std::vector<const Host*> hosts = hostlist::filtered(_services.store.hosts, _filterText);
    QString shown = _filterText;
    for (const Host* host : hosts) {
        shown += QChar(0x1E) + host->id + QChar(0x1F) + host->name + QChar(0x1F) + hostlist::subtitle(*host) +
                 QChar(0x1F) + host->group.value_or(QString()) + QChar(host->allowAi ? u'a' : u'-') +
                 QChar(host->aiReadOnly ? u'r' : u'-');
    }
    if (shown == _shown && !_shown.isNull())
        return;
    _shown = std::move(shown);
    _list->clear();
    if (hosts.empty()) {
        _list->setEmptyText(_filterText.isEmpty() ? QStringLiteral("No hosts yet. Use + to add one.")
                                                  : QStringLiteral("No hosts match."));
        return;
    }
    QString group;
    for (const Host* host : hosts) {
        const QString hostGroup = host->group.value_or(QString());
        if (hostGroup != group && !hostGroup.isEmpty())
            _list->add(groupHeading(hostGroup));
        group = hostGroup;
        PanelRow::Content content;
        content.leading = new IconTile({.icon = QStringLiteral("server"),
                                        .color = &Theme::primary,
                                        .iconSize = 17,
                                        .tileSize = 30,
                                        .tileAlpha = 31});
        content.title = host->name;
        content.subtitle = hostlist::subtitle(*host);
        if (host->allowAi) {
            auto* ai = new IconTile({.icon = QStringLiteral("sparkle"),
                                     .color = &Theme::primary,
                                     .iconSize = 14,
                                     .tileSize = 18});
            ai->setObjectName(QStringLiteral("AiMark"));
            ai->setToolTip(host->aiReadOnly ? QStringLiteral("AI access enabled (read-only)")
                                            : QStringLiteral("AI access enabled"));
            ai->setAttribute(Qt::WA_TransparentForMouseEvents, false);
            content.trailing = ai;
        }
        auto* row = new PanelRow(std::move(content));
        row->setObjectName(QStringLiteral("HostRow"));
        row->setProperty("hostId", host->id);
        const QString id = host->id;
        connect(row, &PanelRow::clicked, this, [this, id] { _services.workspace.openTerminal(id); });
        connect(row, &PanelRow::contextRequested, this,
                [this, id](QPoint at) { showAppContextMenu(window(), at, menuFor(id)); });
        _list->add(row);
    }
}

std::vector<MenuItemSpec> HostsPanel::menuFor(const QString& hostId) {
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
         .onTap = [&store, hostId] { duplicateHost(store, hostId); }},
        {.label = QStringLiteral("Delete"),
         .icon = QStringLiteral("trash"),
         .onTap =
             [self, hostId] {
                 if (self)
                     self->deleteHost(hostId);
             },
         .danger = true},
    };
}

void HostsPanel::duplicateHost(AppStore& store, const QString& hostId) {
    const Host* host = store.hostById(hostId);
    if (!host)
        return;
    store.upsertHost(hostlist::duplicate(store.hosts, *host)); // not awaited; a failed save shows at the next
}

QCoro::Task<void> HostsPanel::deleteHost(QString hostId) {
    OverlayHost* overlay = _services.controller.dialogContext();
    const Host* host = _services.store.hostById(hostId);
    if (!overlay || !host)
        co_return;
    AppStore& store = _services.store;
    QPointer<OverlayHost> notices(overlay);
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
