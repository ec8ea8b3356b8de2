#pragma once

#include "net/http_request_parser.h"
#include "net/http_server.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTimer>

namespace brisklane {

// Ends a connection after its last answer was written to `socket`. Closing a socket that still has unread
// bytes from the client makes the operating system reset the connection, and a client that is still sending
// its request (as HTTP libraries do before they read) then loses the answer. So the sending half is ended
// once the answer is out, what the client still sends is read and dropped, and the socket is closed when the
// client closes its side, or aborted after `lingerMs` plus the time the answer's bytes take at
// `minBytesPerSecond`. `delivered`, when set, is called once: true when every byte was written and the client
// then closed its side, false when the deadline or the end of the socket came first.
void closeAfterAnswer(QTcpSocket* socket, int lingerMs, qint64 minBytesPerSecond,
                      std::function<void(bool)> delivered = {});

// One client connection of HttpServer: parses requests and writes their answers, one request at a time.
// A child of the server; deletes itself when the socket closes.
class HttpConnection : public QObject {
    Q_OBJECT

public:
    HttpConnection(QTcpSocket* socket, HttpServer& server, quint64 number);
    ~HttpConnection() override;

private:
    void _read();
    // Reads what the client has sent but the event loop has not yet reported, without waiting.
    void _poll();
    void _parse();
    void _answer(const HttpResponse& response, bool keepAlive);
    void _fail(int status, const char* text);
    // Takes `bytes` more of the server's body budget; false when that would go beyond it.
    bool _holdBody(qsizetype bytes);
    void _releaseBody();
    QCoro::Task<void> _dispatch(HttpRequest request, bool keepAlive);
    // The checks on a complete head, before its body is read: false when the request was answered already.
    bool _onHead();

    QTcpSocket* _socket;
    HttpServer& _server;
    HttpRequestParser _parser;
    QByteArray _pending;     // received bytes not yet given to the parser
    bool _busy = false;      // a request is being handled; parsing waits for its answer
    bool _closing = false;   // no more requests on this connection
    bool _inParser = false;  // inside the parsing loop
    QTimer _idle;            // no request in progress for too long
    QTimer _head;            // the head of the request in progress is taking too long
    QTimer _untrusted;       // no request got through `route` for too long
    bool _trusted = false;   // a request of this connection got through `route`
    quint64 _number;         // order of arrival among the server's connections
    QElapsedTimer _age;      // since it was accepted
    qsizetype _bodyHeld = 0; // this connection's part of the server's body budget

    friend class HttpServer;
};

} // namespace brisklane
