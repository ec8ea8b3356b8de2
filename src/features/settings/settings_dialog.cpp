/*
 * Builds the settings dialog and turns it to a tab. The constructor stacks a tab bar, the pages
 * and a button row, and hands the services and the overlay host on to the pages, keeping none of
 * them itself. Tabs and pages are tied by position alone, so the labels, the pages and the values
 * of SettingsTab must keep one order. openSettings either turns a dialog already open in the host
 * or creates one.
 */
#include "settings/settings_dialog.h"

#include "settings/account_tab.h"
#include "settings/appearance_tab.h"
#include "settings/mcp_tab.h"
#include "settings/security_tab.h"
#include "shell/form.h"
#include "theme/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

namespace brisklane {

namespace {

// HexArgb keeps the alpha, which the default name() would drop: opaque red comes out as #ffff0000,
// alpha first, as style sheets read it.
QString hex(const QColor& color) {
    return color.name(QColor::HexArgb);
}

} // namespace

// SecurityTab keeps references to the store and the PIN, so both must outlive the dialog.
SettingsDialog::SettingsDialog(SettingsServices services, OverlayHost& host, SettingsTab tab, QWidget* parent)
    : OverlayCard(parent) {
    setAccessibleName(QStringLiteral("Settings"));
    setProperty("dialog", QStringLiteral("settings"));
    setPreferredSize(preferredDialogSize);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(1, 1, 1, 1); // inside the card's border
    column->setSpacing(0);

    _tabs = new QTabBar(this);
    _tabs->setObjectName(QStringLiteral("SettingsTabs"));
    _tabs->setAccessibleName(QStringLiteral("Settings sections"));
    _tabs->setExpanding(true);
    _tabs->setDrawBase(false);
    _tabs->setDocumentMode(true);
    _tabs->setFocusPolicy(Qt::StrongFocus);
    for (const char* label : {"Appearance", "Security", "MCP", "Account"})
        _tabs->addTab(QString::fromLatin1(label));
    column->addWidget(_tabs);
    auto* line = new QFrame(this);
    line->setProperty("hline", true);
    column->addWidget(line);

    _pages = new QStackedWidget(this);
    _appearance = new AppearanceTab(services.store, &host, services.desktop.openUrl, _pages);
    _security =
        new SecurityTab(services.store, services.pin, services.configDir, services.crashLog, &host, _pages);
    const QString bridge = services.bridgePath.isEmpty() ? McpClients::defaultCommand() : services.bridgePath;
    _mcp = new McpTab(services.store, services.mcp, bridge, services.desktop, &host, _pages);
    _account = new AccountTab(services.auth, services.controller, &host, _pages);
    // Added in the order of the labels above, since the index is all that links a page to its tab.
    // The casts give the braced list one element type, without which the loop would not compile.
    for (QWidget* page : {static_cast<QWidget*>(_appearance), static_cast<QWidget*>(_security),
                          static_cast<QWidget*>(_mcp), static_cast<QWidget*>(_account)})
        _pages->addWidget(page);
    column->addWidget(_pages, 1);
    connect(_tabs, &QTabBar::currentChanged, _pages, &QStackedWidget::setCurrentIndex);

    auto* row = new QHBoxLayout();
    row->setContentsMargins(20, 10, 20, 16);
    row->addStretch(1);
    auto* done = form::button(QStringLiteral("Done"), "filled", QStringLiteral("DoneButton"), this);
    connect(done, &QPushButton::clicked, this, [this] { finish(std::nullopt); });
    row->addWidget(done);
    column->addLayout(row);

    setCurrentTab(tab); // the card itself takes the focus: Tab goes on to the tab bar and the controls
    connect(&Theme::instance(), &Theme::changed, this, &SettingsDialog::_restyle);
    _restyle();
}

SettingsTab SettingsDialog::currentTab() const {
    return SettingsTab(_tabs->currentIndex());
}

// The stack is set directly as well, so the page is right even when the bar already stands on that
// index and emits no currentChanged.
void SettingsDialog::setCurrentTab(SettingsTab tab) {
    _tabs->setCurrentIndex(int(tab));
    _pages->setCurrentIndex(int(tab));
}

// The colours go into the sheet as text, so each theme change needs a new sheet. Unselected tabs
// carry a transparent 2 px line, which keeps the labels from moving when a tab is chosen.
void SettingsDialog::_restyle() {
    // The tab bar: the labels in the muted colour, the chosen one in the primary colour over a line of it.
    _tabs->setStyleSheet(
        QStringLiteral(
            "QTabBar { background: transparent; }"
            "QTabBar::tab { background: transparent; border: none; border-bottom: 2px solid transparent; "
            "padding: 12px 16px 10px 16px; color: %1; font-size: 13px; font-weight: 500; }"
            "QTabBar::tab:hover { color: %2; }"
            "QTabBar::tab:selected { color: %3; border-bottom: 2px solid %3; }")
            .arg(hex(Theme::muted()), hex(Theme::onSurface()), hex(Theme::primary())));
}

void openSettings(OverlayHost& host, SettingsServices services, SettingsTab tab) {
    // The title bar's menus stay reachable above an open dialog: they turn the open one to the tab asked for.
    for (SettingsDialog* open : host.findChildren<SettingsDialog*>(QString(), Qt::FindDirectChildrenOnly)) {
        // Without this check the request could go to a dialog on its way out, and no new one would
        // open.
        if (!open->isFinished()) { // one that closed may wait for its deletion still
            open->setCurrentTab(tab);
            return;
        }
    }
    host.open(new SettingsDialog(std::move(services), host, tab));
}

} // namespace brisklane
