/*
 * Builds the sidebar once and afterwards only adjusts it. The constructor creates headings and
 * entries, records them in `_headings` and `_items`, and connects clicks to the controller or its
 * screen slots. Changes of the controller, store, tunnels, MCP server and theme all end in
 * `_refresh`, which derives every badge, dot, selection and enabled state again from those
 * services. Clicks therefore never touch an entry's look directly: they change the controller, and
 * its signal brings the result back.
 */
#include "shell/sidebar.h"

#include "forwarding/forward_service.h"
#include "mcp/mcp_server.h"
#include "shell/shell_controller.h"
#include "shell/side_item.h"
#include "storage/app_store.h"
#include "theme/icons.h"
#include "theme/theme.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace brisklane {

namespace {

constexpr int animationMs = 160;

} // namespace

Sidebar::Sidebar(const ShellServices& services, QWidget* parent)
    : QFrame(parent)
    , _services(services) {
    setObjectName(QStringLiteral("Sidebar"));
    setProperty("surface", QStringLiteral("chrome"));
    // The first width is set directly; only later changes are animated.
    setFixedWidth(services.controller.sidebarCollapsed() ? collapsedWidth : expandedWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(2);

    _newConnection = new QPushButton(this);
    _newConnection->setObjectName(QStringLiteral("NewConnectionButton"));
    _newConnection->setCursor(Qt::PointingHandCursor);
    _newConnection->setFixedHeight(40);
    _newConnection->setIconSize(QSize(18, 18));
    _newConnection->setFont(Theme::font(13.5, QFont::DemiBold));
    column->addWidget(_newConnection);
    column->addSpacing(10);

    // Only the middle part scrolls. The button above and the support entries below stay in reach
    // in a low window.
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget(scroll);
    auto* listColumn = new QVBoxLayout(list);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(2);
    // Adding to this layout makes `list` the parent of the widget, in place of the sidebar that
    // `_heading` and `_item` gave it. The recorded pointers stay valid.
    auto add = [&](QWidget* w) { listColumn->addWidget(w); };
    add(_heading(QStringLiteral("GENERAL")));
    add(_item("HostsItem", QStringLiteral("server"), QStringLiteral("Hosts")));
    add(_item("SnippetsItem", QStringLiteral("code"), QStringLiteral("Snippets")));
    add(_item("TunnelsItem", QStringLiteral("tunnel"), QStringLiteral("Tunnels")));
    add(_item("SftpItem", QStringLiteral("folder"), QStringLiteral("SFTP")));
    add(_heading(QStringLiteral("TOOLS")));
    add(_item("SyncItem", QStringLiteral("phone"), QStringLiteral("Sync with Phone")));
    add(_item("McpItem", QStringLiteral("cpu"), QStringLiteral("MCP Server")));
    // Takes up the spare height, so that the entries stay together at the top.
    listColumn->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);
    column->addWidget(_heading(QStringLiteral("SUPPORT")));
    column->addWidget(_item("SettingsItem", QStringLiteral("settings"), QStringLiteral("Settings")));
    column->addWidget(_item("AccountItem", QStringLiteral("user"), QStringLiteral("Account")));

    ShellController& controller = services.controller;
    connect(_newConnection, &QPushButton::clicked, this, [&controller] {
        // Slots are looked up at click time, so one that is filled after the sidebar was built
        // works too.
        if (controller.screens.newHost)
            controller.screens.newHost();
    });
    const std::pair<const char*, int> sections[] = {{"HostsItem", ShellController::hosts},
                                                    {"SnippetsItem", ShellController::snippets},
                                                    {"TunnelsItem", ShellController::tunnels},
                                                    {"SftpItem", ShellController::sftp}};
    for (const auto& [name, section] : sections) {
        // `item` finds entries by object name and gives null for an unknown one, so these names
        // must match those passed to `_item` above, and the entries must exist by now. The lambda
        // keeps its own copy of the section.
        connect(item(QString::fromLatin1(name)), &QAbstractButton::clicked, this,
                [&controller, section = section] { controller.select(section); });
    }
    connect(item(QStringLiteral("SyncItem")), &QAbstractButton::clicked, this, [&controller] {
        if (controller.screens.sync)
            controller.screens.sync();
    });
    // The MCP server has no screen of its own; its entry opens the settings dialog on the matching
    // tab.
    connect(item(QStringLiteral("McpItem")), &QAbstractButton::clicked, this, [&controller] {
        if (controller.screens.settings)
            controller.screens.settings(SettingsTab::mcp);
    });
    const std::pair<const char*, SettingsTab> settingsItems[] = {{"SettingsItem", SettingsTab::appearance},
                                                                 {"AccountItem", SettingsTab::account}};
    for (const auto& [name, tab] : settingsItems) {
        connect(item(QString::fromLatin1(name)), &QAbstractButton::clicked, this, [&controller, tab = tab] {
            if (controller.screens.settings)
                controller.screens.settings(tab);
        });
    }

    _widthAnimation = new QVariantAnimation(this);
    _widthAnimation->setDuration(animationMs);
    // The width is fixed at each step, so the layout around the sidebar moves along with it.
    connect(_widthAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setFixedWidth(value.toInt()); });

    connect(&controller, &ShellController::changed, this, &Sidebar::_refresh);
    connect(&services.store, &AppStore::changed, this, &Sidebar::_refresh);
    connect(&services.forwards, &ForwardService::changed, this, &Sidebar::_refresh);
    connect(&services.mcp, &McpServer::changed, this, &Sidebar::_refresh);
    connect(&Theme::instance(), &Theme::changed, this, &Sidebar::_refresh);
    // Set before the first `_refresh`, which would otherwise take a sidebar that starts collapsed
    // for one that has just been collapsed and animate it.
    _collapsed = controller.sidebarCollapsed();
    _refresh();
}

// Builds both forms at once and records them as a pair, of which `_refresh` shows one. Switching
// needs no new widgets.
QWidget* Sidebar::_heading(const QString& text) {
    // The heading, or in the collapsed sidebar a line in its place.
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("SectionHeading"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(text, box);
    label->setProperty("tone", QStringLiteral("faint"));
    QFont f = Theme::font(11, QFont::DemiBold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1.6);
    label->setFont(f);
    label->setContentsMargins(12, 14, 0, 6);
    column->addWidget(label);
    auto* line = new QWidget(box);
    auto* lineColumn = new QVBoxLayout(line);
    lineColumn->setContentsMargins(8, 10, 8, 10);
    auto* rule = new QFrame(line);
    rule->setProperty("hline", true);
    lineColumn->addWidget(rule);
    // Hidden until the `_refresh` at the end of the constructor chooses between label and line.
    line->hide();
    column->addWidget(line);
    _headings.append({label, line});
    return box;
}

// Every entry has to be made here: only those in `_items` are found by `item` and follow the
// collapsing.
SideItem* Sidebar::_item(const char* name, const QString& icon, const QString& label) {
    auto* entry = new SideItem(icon, label, this);
    entry->setObjectName(QString::fromLatin1(name));
    _items.append(entry);
    return entry;
}

// A linear search, cheap for so few entries. Callers in this class use the result without a null
// check, so a renamed entry must be renamed in the constructor and in `_refresh` alike.
SideItem* Sidebar::item(const QString& objectName) const {
    for (SideItem* i : _items) {
        if (i->objectName() == objectName)
            return i;
    }
    return nullptr;
}

// Can run at any time and any number of times, as it computes everything from the current state
// and not from what changed. Only the width animation depends on the previous state, kept in
// `_collapsed`.
void Sidebar::_refresh() {
    const ShellController& controller = _services.controller;
    const bool collapsed = controller.sidebarCollapsed();
    for (SideItem* i : _items)
        i->setCollapsed(collapsed);
    for (const auto& [label, line] : _headings) {
        label->setVisible(!collapsed);
        line->setVisible(collapsed);
    }

    const bool open = controller.panelOpen();
    const std::pair<const char*, int> sections[] = {{"HostsItem", ShellController::hosts},
                                                    {"SnippetsItem", ShellController::snippets},
                                                    {"TunnelsItem", ShellController::tunnels},
                                                    {"SftpItem", ShellController::sftp}};
    // With the panel closed no entry is selected, though the controller remembers the section.
    // Closing Snippets clears its mark, and togglePanel() brings back both panel and mark.
    for (const auto& [name, section] : sections)
        item(QString::fromLatin1(name))->setSelected(open && controller.section() == section);
    const int hostCount = int(_services.store.hosts.size());
    // A count of zero becomes an empty string, which hides the badge; three hosts show "3".
    item(QStringLiteral("HostsItem"))->setBadge(hostCount ? QString::number(hostCount) : QString());
    const int running = _services.forwards.runningCount();
    item(QStringLiteral("TunnelsItem"))->setBadge(running ? QString::number(running) : QString());
    // The dot is there in both states and only changes colour, primary while the server runs and
    // faint while it does not.
    item(QStringLiteral("McpItem"))->setDot(_services.mcp.isRunning() ? Theme::primary() : Theme::faint());

    // Settings, Account and MCP Server share one slot and so are enabled together. Filling a slot
    // emits no signal by itself; the entries follow at the next refresh.
    const bool hasSettings = bool(controller.screens.settings);
    item(QStringLiteral("SyncItem"))->setEnabled(bool(controller.screens.sync));
    for (const char* name : {"SettingsItem", "AccountItem", "McpItem"})
        item(QString::fromLatin1(name))->setEnabled(hasSettings);

    _newConnection->setEnabled(bool(controller.screens.newHost));
    _newConnection->setIcon(icons::icon(QStringLiteral("plus"), Qt::white));
    // The collapsed button shows only its icon, so the text moves to the tool tip. The accessible
    // name stays the same in both forms.
    _newConnection->setText(collapsed ? QString() : QStringLiteral("New Connection"));
    _newConnection->setToolTip(collapsed ? QStringLiteral("New connection") : QString());
    _newConnection->setAccessibleName(QStringLiteral("New connection"));

    // Most refreshes come from other changes, such as a new host, and must not restart the
    // animation.
    if (collapsed != _collapsed) {
        _collapsed = collapsed;
        // start() does nothing on a running animation, so it is stopped first. Starting from the
        // current width lets a second toggle halfway through turn back from there without a jump.
        _widthAnimation->stop();
        _widthAnimation->setStartValue(width());
        _widthAnimation->setEndValue(collapsed ? collapsedWidth : expandedWidth);
        _widthAnimation->start();
    }
}

} // namespace brisklane
