/*
 * Builds the row of status items and keeps their texts in step with the services. The change
 * signals of the workspace, forwarding service, MCP server, controller and theme all lead to
 * _refresh, which reads the current state anew and takes nothing from the signal. Clicks go the
 * other way, through the controller, to the tunnels panel or the MCP settings tab.
 */
#include "shell/status_bar.h"

#include "forwarding/forward_service.h"
#include "mcp/mcp_server.h"
#include "shell/shell_controller.h"
#include "shell/status_item.h"
#include "theme/theme.h"
#include "workspace/workspace.h"

#include <QHBoxLayout>

namespace brisklane {

StatusBar::StatusBar(const ShellServices& services, QWidget* parent)
    : QFrame(parent)
    , _services(services) {
    setObjectName(QStringLiteral("StatusBar"));
    setProperty("surface", QStringLiteral("chrome"));
    setFixedHeight(26);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    _sessions = new StatusItem(QStringLiteral("terminal"), this);
    _sessions->setObjectName(QStringLiteral("SessionsItem"));
    _tunnels = new StatusItem(QStringLiteral("tunnel"), this);
    _tunnels->setObjectName(QStringLiteral("TunnelsItem"));
    _tunnels->setClickable(true);
    _updateSlot = new QWidget(this);
    _updateSlot->setObjectName(QStringLiteral("UpdateSlot"));
    // The slot starts empty and has a layout of its own, so that an item can be added later
    // without touching the row.
    _updateSlot->setLayout(new QHBoxLayout());
    _updateSlot->layout()->setContentsMargins(0, 0, 0, 0);
    _mcp = new StatusItem(QStringLiteral("cpu"), this);
    _mcp->setObjectName(QStringLiteral("McpItem"));
    row->addWidget(_sessions);
    row->addWidget(_tunnels);
    // The stretch takes the spare width, which keeps the session and tunnel counts left and the
    // other items right.
    row->addStretch(1);
    row->addWidget(_updateSlot);
    row->addWidget(_mcp);

    connect(_tunnels, &QAbstractButton::clicked, this,
            [this] { _services.controller.select(ShellController::tunnels); });
    connect(_mcp, &QAbstractButton::clicked, this, [this] {
        // The settings handler is a callable that may be unset, so it is tested before the call.
        if (_services.controller.screens.settings)
            _services.controller.screens.settings(SettingsTab::mcp);
    });
    connect(&services.workspace, &Workspace::changed, this, &StatusBar::_refresh);
    connect(&services.forwards, &ForwardService::changed, this, &StatusBar::_refresh);
    connect(&services.mcp, &McpServer::changed, this, &StatusBar::_refresh);
    connect(&services.controller, &ShellController::changed, this, &StatusBar::_refresh);
    // A StatusItem keeps the colour value it was given, so after a theme change the primary colour
    // has to be fetched and set again.
    connect(&Theme::instance(), &Theme::changed, this, &StatusBar::_refresh);
    // Comes last, since it writes to the items created above.
    _refresh();
}

QString StatusBar::countText(int count, const QString& singular, const QString& plural) {
    return QString::number(count) + QLatin1Char(' ') + (count == 1 ? singular : plural);
}

void StatusBar::_refresh() {
    _sessions->setContent(countText(int(_services.workspace.allTerminals().size()), QStringLiteral("session"),
                                    QStringLiteral("sessions")));
    _tunnels->setContent(
        countText(_services.forwards.runningCount(), QStringLiteral("tunnel"), QStringLiteral("tunnels")));
    if (_services.mcp.isRunning())
        _mcp->setContent(QStringLiteral("MCP running"), Theme::primary());
    else
        _mcp->setContent(QStringLiteral("MCP off"));
    // Checked on each refresh, so the item becomes clickable once a settings handler is set and
    // the controller signals a change.
    _mcp->setClickable(bool(_services.controller.screens.settings));
}

} // namespace brisklane
