#pragma once

#include "settings/mcp_clients_section.h"
#include "settings/settings_page.h"

class QLabel;
class QPushButton;

namespace brisklane {

class McpServer;
class SwitchRow;

// The MCP tab: the server switch (its title the URL while running, its subtitle the last start's failure),
// auto-approval of read-only tools, the connected clients and token rotation while the server runs, and the
// AI app set-up (McpClientsSection) for the bridge program at `bridgePath`.
//
// The switch shows whether the server runs, not the stored wish: a start that fails (a port in use) leaves it
// off with the failure below it while `mcpEnabled` stays stored, so the next start of the app tries again.
class McpTab : public SettingsPage {
    Q_OBJECT

public:
    McpTab(AppStore& store, McpServer& server, QString bridgePath, McpClientsSection::Desktop desktop,
           OverlayHost* notices, QWidget* parent = nullptr);

    // What the switch does: store `mcpEnabled`, then start or stop the server.
    QCoro::Task<void> setRunning(bool on);

    SwitchRow* serverSwitch() const { return _server; }
    SwitchRow* autoApprove() const { return _autoApprove; }
    QLabel* clientsLine() const { return _clients; }
    QPushButton* rotateButton() const { return _rotate; }
    McpClientsSection* clientsSection() const { return _section; }

Q_SIGNALS:
    // A switch or rotation finished its work (for tests).
    void serverActionEnded();

private:
    QCoro::Task<void> _rotateToken();
    void _refresh();

    AppStore& _appStore;
    McpServer& _mcp;
    SwitchRow* _server;
    SwitchRow* _autoApprove;
    QWidget* _running;
    QLabel* _clients;
    QPushButton* _rotate;
    McpClientsSection* _section;
};

} // namespace brisklane
