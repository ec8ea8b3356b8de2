#pragma once

#include "settings/mcp_clients_section.h"
#include "shell/overlay_host.h"
#include "shell/shell_controller.h"

#include <functional>

class QStackedWidget;
class QTabBar;

namespace brisklane {

class AccountTab;
class AppPin;
class AppStore;
class AppearanceTab;
class AuthService;
class CrashLog;
class McpServer;
class McpTab;
class SecurityTab;

// What the settings dialog shows and changes. The application passes the process-wide services; tests pass
// their own.
struct SettingsServices {
    AppStore& store;
    AppPin& pin;
    McpServer& mcp;
    ShellController& controller;        // the sign-in dialog and the account card
    std::function<QString()> configDir; // where audit.jsonl lies
    CrashLog* crashLog = nullptr;       // its file is shown once it is set up
    AuthService* auth = nullptr;        // without it the Account tab shows the signed-out state
    QString bridgePath;                 // empty: McpClients::defaultCommand()
    McpClientsSection::Desktop desktop = McpClientsSection::Desktop::system();
};

// The settings page: a 760 x 620 dialog with the tabs Appearance, Security, MCP and Account and "Done" at the
// bottom right. There is no save step: every control stores its setting at once through the services, and
// every tab shows their state again whenever they notify.
class SettingsDialog : public OverlayCard {
    Q_OBJECT

public:
    static constexpr QSize preferredDialogSize{760, 620};

    SettingsDialog(SettingsServices services, OverlayHost& host, SettingsTab tab, QWidget* parent = nullptr);

    SettingsTab currentTab() const;
    void setCurrentTab(SettingsTab tab);

    QTabBar* tabBar() const { return _tabs; }
    AppearanceTab* appearance() const { return _appearance; }
    SecurityTab* security() const { return _security; }
    McpTab* mcp() const { return _mcp; }
    AccountTab* account() const { return _account; }

private:
    void _restyle();

    QTabBar* _tabs;
    QStackedWidget* _pages;
    AppearanceTab* _appearance;
    SecurityTab* _security;
    McpTab* _mcp;
    AccountTab* _account;
};

// Opens the settings dialog in `host` on `tab`. When it is open there already, it turns to `tab` instead of
// opening a second one.
void openSettings(OverlayHost& host, SettingsServices services, SettingsTab tab = SettingsTab::appearance);

} // namespace brisklane
