#pragma once

#include "forwarding/forward_service.h"
#include "mcp/approval_broker.h"
#include "mcp/audit_log.h"
#include "mcp/mcp_server.h"
#include "mcp/tool_registry.h"
#include "security/app_pin.h"
#include "security/file_keychain.h"
#include "shell/app_frame.h"
#include "shell/shell_controller.h"
#include "shell/shell_services.h"
#include "ssh/ssh_pool.h"
#include "ssh/terminal_session.h"
#include "storage/app_store.h"
#include "workspace/workspace.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace brisklane::test {

// Everything the screens need, built against a temporary data directory: the store on the file keychain,
// the services, and one app frame. Terminal sessions point at a closed local port, so they fail at once and
// never reach a server.
struct UiWorld {
    UiWorld();
    ~UiWorld();

    // Adds a saved host (in memory; `saveStore` writes it).
    Host& addHost(const QString& name);
    void saveStore();
    // Sets the theme from the store's settings, as the application does.
    void applyTheme();
    ShellServices services() { return {store, workspace, forwards, mcp, controller}; }
    // Shows the frame at 1280 x 720 and waits until it is exposed.
    void showFrame();

    QTemporaryDir data;
    QTemporaryDir config;
    FileKeychain keychain{data.path()};
    AppStore store{keychain, data.path()};
    AppPin pin{keychain};
    SshPool pool{store};
    Workspace workspace{store, [this](const QString& id) { return new TerminalSession(id, pool, store); }};
    ForwardService forwards{store, pool};
    ApprovalBroker broker;
    AuditLog audit{[this] { return config.path(); }};
    ToolRegistry tools{store, pool, workspace, broker, audit};
    McpServer mcp{store, tools, broker, [this] { return config.path(); }};
    ShellController controller;
    AppFrame frame;
};

// A free TCP port on 127.0.0.1 at the moment of asking.
quint16 freePort();

// The colour of one pixel of the widget as it is drawn now.
QColor pixelOf(QWidget* widget, QPoint at);

// Processes events until `done` or `timeoutMs` passes; true when done.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000);

} // namespace brisklane::test
