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

HttpConnection* self(http_parser* p) {
    return static_cast<HttpConnection*>(p->data);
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
    , _number(number) {
    _age.start();
    _socket->setParent(this);
    http_parser_init(&_parser, HTTP_REQUEST);
    _parser.data = this;
    _settings.on_message_begin = &HttpConnection::_onMessageBegin;
    _settings.on_url = &HttpConnection::_onUrl;
    _settings.on_header_field = &HttpConnection::_onHeaderField;
    _settings.on_header_value = &HttpConnection::_onHeaderValue;
    _settings.on_headers_complete = &HttpConnection::_onHeadersComplete;
    _settings.on_body = &HttpConnection::_onBody;
    _settings.on_message_complete = &HttpConnection::_onMessageComplete;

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
        return; // a handler answered from inside a parser callback: the running loop below goes on
    while (!_busy && !_closing && !_pending.isEmpty()) {
        if (HTTP_PARSER_ERRNO(&_parser) == HPE_PAUSED)
            http_parser_pause(&_parser, 0);
        _inParser = true;
        const size_t used =
            http_parser_execute(&_parser, &_settings, _pending.constData(), size_t(_pending.size()));
        _inParser = false;
        const auto error = HTTP_PARSER_ERRNO(&_parser);
        if (error != HPE_OK && error != HPE_PAUSED) {
            if (!_closing) // no callback has answered already
                _fail(400, "bad request");
            return;
        }
        _pending.remove(0, qsizetype(used)); // paused: the rest waits for the answer of this request
    }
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
    _request = HttpRequest();
    _headBytes = 0;
    _idle.start();
    _parse();
    _read(); // what waited in the socket meanwhile
}

int HttpConnection::_onMessageBegin(http_parser* p) {
    self(p)->_head.start();
    return 0;
}

int HttpConnection::_onUrl(http_parser* p, const char* at, size_t length) {
    HttpConnection* c = self(p);
    c->_headBytes += qsizetype(length);
    if (c->_headBytes > c->_server._limits.maxHeaderBytes) {
        c->_fail(431, "request header too large");
        return 1;
    }
    c->_request.target.append(at, qsizetype(length));
    return 0;
}

int HttpConnection::_onHeaderField(http_parser* p, const char* at, size_t length) {
    HttpConnection* c = self(p);
    c->_headBytes += qsizetype(length);
    if (c->_headBytes > c->_server._limits.maxHeaderBytes) {
        c->_fail(431, "request header too large");
        return 1;
    }
    if (c->_lastWasValue || c->_request.headers.isEmpty())
        c->_request.headers.append({QByteArray(), QByteArray()});
    c->_request.headers.last().first.append(QByteArray(at, qsizetype(length)).toLower());
    c->_lastWasValue = false;
    return 0;
}

int HttpConnection::_onHeaderValue(http_parser* p, const char* at, size_t length) {
    HttpConnection* c = self(p);
    c->_headBytes += qsizetype(length);
    if (c->_headBytes > c->_server._limits.maxHeaderBytes) {
        c->_fail(431, "request header too large");
        return 1;
    }
    c->_request.headers.last().second.append(at, qsizetype(length));
    c->_lastWasValue = true;
    return 0;
}

int HttpConnection::_onHeadersComplete(http_parser* p) {
    HttpConnection* c = self(p);
    c->_head.stop();
    c->_lastWasValue = false;
    HttpRequest& r = c->_request;
    r.method = http_method_str(static_cast<http_method>(p->method));
    const qsizetype query = r.target.indexOf('?');
    r.path = query < 0 ? r.target : r.target.left(query);
    if (std::optional<HttpResponse> early = c->_server._route(r)) {
        c->_answer(*early, false); // the body is never read, so the connection cannot carry another request
        return -1;                 // any value but 0, 1 and 2 stops the parser here
    }
    if (!c->_trusted) {
        // Counted among the trusted connections from now on.
        c->_trusted = true;
        c->_untrusted.stop();
        int trusted = 0;
        for (HttpConnection* other : c->_server._connections())
            trusted += other->_trusted ? 1 : 0;
        if (trusted > c->_server._limits.maxConnections) {
            c->_trusted = false; // takes no trusted slot while its answer goes out
            c->_fail(503, "too many connections");
            return -1;
        }
    }
    if ((p->flags & F_CONTENTLENGTH) && p->content_length > quint64(c->_server._limits.maxBodyBytes)) {
        c->_fail(413, "request body too large");
        return -1; // any value but 0, 1 and 2 stops the parser here
    }
    // The whole announced body is taken from the budget at once, so that many slow senders cannot each
    // start a large body that the budget could not hold together.
    if ((p->flags & F_CONTENTLENGTH) && !c->_holdBody(qsizetype(p->content_length))) {
        c->_fail(503, "server busy");
        return -1;
    }
    return 0;
}

int HttpConnection::_onBody(http_parser* p, const char* at, size_t length) {
    HttpConnection* c = self(p);
    if (c->_request.body.size() + qsizetype(length) > c->_server._limits.maxBodyBytes) {
        c->_fail(413, "request body too large");
        return 1;
    }
    // A body without Content-Length (chunked) takes from the budget as it comes.
    const qsizetype more = c->_request.body.size() + qsizetype(length) - c->_bodyHeld;
    if (more > 0 && !c->_holdBody(more)) {
        c->_fail(503, "server busy");
        return 1;
    }
    c->_request.body.append(at, qsizetype(length));
    return 0;
}

int HttpConnection::_onMessageComplete(http_parser* p) {
    HttpConnection* c = self(p);
    c->_busy = true;
    c->_idle.stop();
    http_parser_pause(p, 1);
    CrashLog::detach(c->_dispatch(std::move(c->_request), http_should_keep_alive(p) != 0),
                     QStringLiteral("Answering an HTTP request"));
    return 0;
}

} // namespace brisklane
