#pragma once

#include "shell/shell_services.h"

#include <QFrame>

namespace brisklane {

class StatusItem;

// The home shell's bottom line, 26 high on the chrome colour: the number of open terminals, the number of
// running tunnels (a click shows or hides the tunnels panel), the update item's place, and the MCP server's
// state. Updates in place when the workspace, the forwarding service or the MCP server notify.
class StatusBar : public QFrame {
    Q_OBJECT

public:
    explicit StatusBar(const ShellServices& services, QWidget* parent = nullptr);

    StatusItem* sessionsItem() const { return _sessions; }
    StatusItem* tunnelsItem() const { return _tunnels; }
    StatusItem* mcpItem() const { return _mcp; }
    // Where the application puts the update service's item (it is left out where there is no such service).
    QWidget* updateSlot() const { return _updateSlot; }

    // "1 session", "0 sessions", "2 tunnels".
    static QString countText(int count, const QString& singular, const QString& plural);

private:
    void _refresh();

    ShellServices _services;
    StatusItem* _sessions;
    StatusItem* _tunnels;
    QWidget* _updateSlot;
    StatusItem* _mcp;
};

} // namespace brisklane
