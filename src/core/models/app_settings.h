#pragma once

#include "models/enums.h"
#include "models/json.h"

#include <QString>

namespace brisklane {

// The user's preferences, kept in settings.json.
struct AppSettings {
    ThemeMode themeMode = ThemeMode::system;
    QString uiFont = QStringLiteral("Ubuntu");
    QString terminalFont = QStringLiteral("Cascadia Mono");
    double terminalFontSize = 14; // points
    int scrollbackLines = 10000;  // lines a new terminal keeps
    bool mcpEnabled = false;
    int mcpPort = 47821; // TCP port of the MCP server on 127.0.0.1
    bool mcpAutoApproveReads = true;
    bool sendCrashReports = false;
    // Kept after the nine keys above; older files lack them.
    bool autoReconnect = false; // a terminal whose connection was lost reconnects by itself
    bool sessionLogs = false; // every terminal writes its output to a log file (a host can ask for it alone)
    bool restoreTabs = false; // the tabs and splits of the last session reopen at start
    bool sessionRecordings = false; // every terminal records itself (asciicast files beside the logs)
    int sftpParallelTransfers = 3;  // files an SFTP pane's transfer queue moves at once (1 to 16)

    // Calls f(key, value) for every saved field in the saved key order.
    template <typename F>
    void forEachField(F&& f) const {
        f("themeMode", enumName(themeMode));
        f("uiFont", uiFont);
        f("terminalFont", terminalFont);
        f("terminalFontSize", terminalFontSize);
        f("scrollbackLines", scrollbackLines);
        f("mcpEnabled", mcpEnabled);
        f("mcpPort", mcpPort);
        f("mcpAutoApproveReads", mcpAutoApproveReads);
        f("sendCrashReports", sendCrashReports);
        f("autoReconnect", autoReconnect);
        f("sessionLogs", sessionLogs);
        f("restoreTabs", restoreTabs);
        f("sessionRecordings", sessionRecordings);
        f("sftpParallelTransfers", sftpParallelTransfers);
    }

    // The keys in the saved order; the font size always with a fraction (14.0).
    Json toJson() const;
    // Throws Error when a key holds a value of the wrong JSON type; missing keys take their defaults.
    static AppSettings fromJson(const Json& object);

    friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

} // namespace brisklane
