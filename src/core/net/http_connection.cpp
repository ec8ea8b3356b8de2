#include "net/http_connection.h"

#include "diagnostics/crash_log.h"
#include "platform/sockets.h"

#include <QPointer>

#include <limits>
#include <memory>
#include <utility>

namespace brisklane {

namespace {

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Content Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

} // namespace

namespace {

// Reports an answer's delivery once; as a child of the socket it reports a failure when the socket goes
// first. Where the system can tell, it holds a second descriptor of the socket (`probe`), so that the bytes
// the client has not acknowledged can still be asked for once the connection has ended.
class DeliveryWatch : public QObject {
public:
    DeliveryWatch(QTcpSocket* socket, std::function<void(bool)> report)
        : QObject(socket)
        , _report(std::move(report)) {}
    ~DeliveryWatch() override { finish(false); }
    void finish(bool delivered) {
        if (auto report = std::exchange(_report, nullptr))
            report(delivered);
        platform::closeSocket(std::exchange(probe, -1));
    }
    // Every byte acknowledged by the client (not known: nothing left to write at all).
    bool acknowledged() const { return probe >= 0 ? platform::unacknowledgedBytes(probe) == 0 : written; }
    bool hasReport() const { return bool(_report); }
    bool written = false;
    qintptr probe = -1;

private:
    std::function<void(bool)> _report;
};

} // namespace

void closeAfterAnswer(QTcpSocket* socket, int lingerMs, qint64 minBytesPerSecond,
                      std::function<void(bool)> delivered) {
    QObject::connect(socket, &QTcpSocket::readyRead, socket,
                     [socket] { socket->skip(socket->bytesAvailable()); });
    socket->skip(socket->bytesAvailable());
    auto* watch = new DeliveryWatch(socket, std::move(delivered));
    // The deadline runs from now and grows with what is still to be written: a large answer to a slow
    // client is given the time it needs at the least rate accepted, and is not cut off after `lingerMs`.
    const qint64 sending = socket->bytesToWrite() * 1000 / std::max<qint64>(1, minBytesPerSecond);
    auto* linger = new QTimer(socket);
    linger->setSingleShot(true);
    QObject::connect(linger, &QTimer::timeout, socket, [socket, watch] {
        watch->finish(false);
        socket->abort();
    });
    linger->start(int(std::min<qint64>(lingerMs + sending, std::numeric_limits<int>::max())));
    // Delivered: every byte acknowledged by the client's side of the connection where the system tells, else
    // every byte written and then the connection ended by the client.
    QObject::connect(socket, &QTcpSocket::disconnected, watch,
                     [watch] { watch->finish(watch->acknowledged()); });
    const auto allWritten = [socket, watch] {
        const qintptr descriptor = socket->socketDescriptor();
        platform::shutdownSending(descriptor);
        watch->written = true;
        if (!watch->hasReport() || platform::unacknowledgedBytes(descriptor) < 0)
            return;
        watch->probe = platform::duplicateSocket(descriptor);
        auto* poll = new QTimer(watch);
        QObject::connect(poll, &QTimer::timeout, watch, [watch, poll] {
            if (watch->acknowledged()) {
                poll->stop();
                watch->finish(true);
            }
        });
        poll->start(20);
    };
    if (socket->bytesToWrite() == 0) {
        allWritten();
        return;
    }
    auto written = std::make_shared<QMetaObject::Connection>();
    *written = QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [socket, written, allWritten] {
        if (socket->bytesToWrite() > 0)
            return;
        QObject::disconnect(*written);
        allWritten();
    });
}

HttpConnection::HttpConnection(QTcpSocket* socket, HttpServer& server, quint64 number)
    : QObject(&server)
    , _socket(socket)
    , _server(server)
    , _parser(HttpRequestParser::Limits{server._limits.maxHeaderBytes, server._limits.maxBodyBytes})
    , _number(number) {
    _age.start();
    _socket->setParent(this);
    // A body without Content-Length (chunked) takes from the budget as it comes.
    _parser.holdBody = [this](qsizetype bodyBytes) {
        const qsizetype more = bodyBytes - _bodyHeld;
        return more <= 0 || _holdBody(more);
    };

    _idle.setSingleShot(true);
    _idle.setInterval(_server._limits.idleTimeoutMs);
    connect(&_idle, &QTimer::timeout, this, [this] {
        if (!_busy)
            _socket->abort();
    });
    _head.setSingleShot(true);
    _head.setInterval(_server._limits.headTimeoutMs);
    connect(&_head, &QTimer::timeout, this, [this] {
        if (!_busy && !_closing)
            _fail(408, "request head took too long");
    });
    _untrusted.setSingleShot(true);
    _untrusted.setInterval(_server._limits.untrustedTimeoutMs);
    connect(&_untrusted, &QTimer::timeout, this, [this] {
        if (!_trusted && !_closing)
            _socket->abort();
    });
    _untrusted.start();
    // Bytes that arrive while a request is being handled wait in the socket, up to this much; beyond it the
    // operating system stops accepting more and TCP holds the client back.
    _socket->setReadBufferSize(_server._limits.readAheadBytes);
    connect(_socket, &QTcpSocket::readyRead, this, &HttpConnection::_read);
    connect(_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    _idle.start();
    _poll();
}

void HttpConnection::_poll() {
    if (_socket->bytesAvailable() > 0)
        _read();
    else
        _socket->waitForReadyRead(0); // emits readyRead when bytes were waiting
}

HttpConnection::~HttpConnection() {
    _releaseBody();
}

bool HttpConnection::_holdBody(qsizetype bytes) {
    if (_server._bodyBytes + bytes > _server._limits.maxBodyBytesInFlight)
        return false;
    _server._bodyBytes += bytes;
    _bodyHeld += bytes;
    return true;
}

void HttpConnection::_releaseBody() {
    _server._bodyBytes -= _bodyHeld;
    _bodyHeld = 0;
}

void HttpConnection::_read() {
    if (_closing)
        return; // what still comes is dropped (closeAfterAnswer)
    if (_busy)
        return; // read once the answer is out
    _pending += _socket->readAll();
    _idle.start();
    _parse();
}

void HttpConnection::_parse() {
    if (_inParser)
        return; // an answer came while the loop below runs (a handler that finished at once): the loop goes
                // on
    _inParser = true;
    while (!_busy && !_closing && !_pending.isEmpty()) {
        const HttpRequestParser::Result result = _parser.feed(_pending.constData(), _pending.size());
        _pending.remove(0, result.used);
        switch (result.stop) {
        case HttpRequestParser::Stop::needMore:
            if (_parser.inHead() && !_head.isActive())
                _head.start();
            break;
        case HttpRequestParser::Stop::failed:
            _fail(result.status, result.reason);
            break;
        case HttpRequestParser::Stop::head:
            _head.stop();
            _onHead();
            break;
        case HttpRequestParser::Stop::request:
            _busy = true;
            _idle.stop();
            CrashLog::detach(_dispatch(_parser.takeRequest(), _parser.keepAlive()),
                             QStringLiteral("Answering an HTTP request"));
            break;
        }
    }
    _inParser = false;
}

bool HttpConnection::_onHead() {
    const HttpRequest& r = _parser.request();
    if (std::optional<HttpResponse> early = _server._route(r)) {
        _answer(*early, false); // the body is never read, so the connection cannot carry another request
        return false;
    }
    if (!_trusted) {
        // Counted among the trusted connections from now on.
        _trusted = true;
        _untrusted.stop();
        int trusted = 0;
        for (HttpConnection* other : _server._connections())
            trusted += other->_trusted ? 1 : 0;
        if (trusted > _server._limits.maxConnections) {
            _trusted = false; // takes no trusted slot while its answer goes out
            _fail(503, "too many connections");
            return false;
        }
    }
    if (const std::optional<quint64> length = _parser.contentLength();
        length && *length > quint64(_server._limits.maxBodyBytes)) {
        _fail(413, "request body too large");
        return false;
    }
    // The whole announced body is taken from the budget at once, so that many slow senders cannot each
    // start a large body that the budget could not hold together.
    if (const std::optional<quint64> length = _parser.contentLength();
        length && !_holdBody(qsizetype(*length))) {
        _fail(503, "server busy");
        return false;
    }
    return true;
}

void HttpConnection::_answer(const HttpResponse& response, bool keepAlive) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) +
                     "\r\nContent-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    if (!response.contentType.isEmpty())
        out += "Content-Type: " + response.contentType + "\r\n";
    for (const auto& [name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    if (!keepAlive || response.delivered)
        out += "Connection: close\r\n";
    out += "\r\n";
    out += response.body;
    _socket->write(out);
    if (!keepAlive || response.delivered) {
        _closing = true;
        _idle.stop();
        _head.stop();
        closeAfterAnswer(_socket, _server._limits.lingerMs, _server._limits.minSendBytesPerSecond,
                         response.delivered);
    }
}

void HttpConnection::_fail(int status, const char* text) {
    _answer(HttpResponse::text(status, text), false);
}

QCoro::Task<void> HttpConnection::_dispatch(HttpRequest request, bool keepAlive) {
    QPointer<HttpConnection> guard(this);
    HttpResponse response;
    try {
        QCoro::Task<HttpResponse> handled = _server._handle(std::move(request));
        response = co_await std::move(handled);
    } catch (const std::exception&) {
        response = HttpResponse::text(500, "internal error");
    }
    if (!guard) {
        if (response.delivered)
            response.delivered(false);
        co_return; // the server stopped: nobody to answer
    }
    _releaseBody();
    if (_socket->state() != QAbstractSocket::ConnectedState) {
        if (response.delivered)
            response.delivered(false);
        co_return; // the client left
    }
    _answer(response, keepAlive);
    _busy = false;
    _idle.start();
    _parse();
    _read(); // what waited in the socket meanwhile
}

} // namespace brisklane
