#pragma once

#include "mcp/mcp_clients.h"

#include <QCoroTask>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

namespace brisklane {

class McpClientCard;
class McpServer;
class OverlayHost;

// "Connect an AI app": one card per supported AI application with one-click ways to connect it to the MCP
// server through the bridge program (install links and files, merges into the application's configuration,
// project files, the Claude Code command line), and the configuration to copy by hand. Texts, files, links
// and the install bundle come from McpClients; this is the screen and its messages, shown as notices in
// `notices`. A message whose operation ends after the section has left the screen is not shown.
class McpClientsSection : public QWidget {
    Q_OBJECT

public:
    // What the section asks of the desktop; tests replace it.
    struct Desktop {
        std::function<bool(const QUrl&)> openUrl;
        // The chosen folder, or empty when cancelled.
        std::function<QString(QWidget* parent, const QString& title)> pickFolder;
        // The chosen path for the install bundle, or empty when cancelled.
        std::function<QString(QWidget* parent)> pickBundlePath;
        QString tempDir;
        static Desktop system();
    };

    McpClientsSection(QString bridgePath, McpServer& server, OverlayHost* notices,
                      Desktop desktop = Desktop::system(), QWidget* parent = nullptr);

    McpClientCard* card(const QString& title) const;

    // The operations behind the buttons.
    void copy(const QString& text, const QString& notice);
    void launch(const QString& link, const QString& appName);
    QCoro::Task<void> mergeInto(QString path, QString key = QStringLiteral("mcpServers"),
                                std::optional<Json> entry = std::nullopt);
    QCoro::Task<void> saveIntoProject(QString relativePath, QString key);
    QCoro::Task<void> saveBundle();
    QCoro::Task<void> openBundle();

private:
    void _notice(const QString& text, bool error = false);
    void _refreshHttp();

    McpClients _clients;
    McpServer& _server;
    QPointer<OverlayHost> _notices;
    Desktop _desktop;
    McpClientCard* _httpCard = nullptr;
};

} // namespace brisklane
