#pragma once

#include "discovery.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QNetworkReply;

namespace brisklane {

// Carries MCP messages between an AI application on standard input and output and the app's MCP server over
// HTTP: each line from the application is POSTed as it comes to the URL in mcp.json, with the token from
// mcp.json and the application's name from its `initialize` request, and each answer is handed to `output`
// as one line the moment it arrives. Requests run side by side, so a tool call that waits for the user's
// approval holds up nothing else.
//
// A request refused because the app is not listening, or because the token is no longer the app's (401),
// makes the bridge read mcp.json again and send it once more, so a restarted app or a rotated token is picked
// up without restarting the bridge. A request that still cannot be delivered is answered with a JSON-RPC
// error that tells the user what to do. Notifications produce no output. Diagnostics go to stderr only and
// never carry the token.
class McpBridge : public QObject {
    Q_OBJECT
public:
    using Output = std::function<void(const QByteArray& line)>;

    McpBridge(QString discoveryPath, Output output, QObject* parent = nullptr);
    ~McpBridge() override;

    // One line from the AI application (without its line break).
    void handleLine(const QByteArray& line);
    // A line that was too long to keep was skipped.
    void rejectLongLine();
    // The AI application closed its side; `finished` follows once every answer is out.
    void inputClosed();

    static constexpr int deliveryErrorCode = -32000;

Q_SIGNALS:
    void finished();

private:
    struct Exchange;

    void _send(std::shared_ptr<Exchange> exchange);
    void _answered(QNetworkReply* reply, std::shared_ptr<Exchange> exchange);
    void _fail(const Exchange& exchange, const QString& message);
    void _complete();
    void _write(const nlohmann::ordered_json& message);
    bool _reloadDiscovery();
    struct Channel;
    Channel& _idleChannel();

    QString _discoveryPath;
    Output _output;
    // Qt 6.4 opens at most six connections to one server per manager and queues further requests behind
    // them. A tool call can wait minutes for the user's approval, so another manager joins when all are busy.
    struct Channel {
        QNetworkAccessManager manager;
        int inFlight = 0;
    };
    std::deque<Channel> _channels; // a deque keeps each channel in place as more are added
    std::optional<Discovery> _discovery;
    QString _clientName;
    int _pending = 0;
    bool _inputClosed = false;
};

} // namespace brisklane
