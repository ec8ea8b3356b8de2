/*
 * Feeds received bytes to the http_parser library and collects its callbacks into one HttpRequest.
 * The library is paused once when the head is complete and again when the whole request is, so
 * feed returns at both points and the caller can refuse a request before its body is read. The
 * caller passes the bytes after `used` again to go on, and calls takeRequest after a complete
 * request, before feeding the next.
 */
#include "net/http_request_parser.h"

#include <http_parser.h>

namespace brisklane {

struct HttpRequestParser::State {
    http_parser parser{};
    http_parser_settings settings{};
};

struct HttpRequestParser::Callbacks {
    static HttpRequestParser* self(http_parser* p) { return static_cast<HttpRequestParser*>(p->data); }

    // Counts head bytes against the bound; false once beyond it.
    static bool countHead(HttpRequestParser* c, size_t length) {
        // Only target, header name and header value bytes count, not separators or line ends:
        // "Host: a" adds 5.
        c->_headBytes += qsizetype(length);
        if (c->_headBytes <= c->_limits.maxHeaderBytes)
            return true;
        c->_status = 431;
        c->_reason = "request header too large";
        return false;
    }

    static int messageBegin(http_parser* p) {
        self(p)->_inHead = true;
        return 0;
    }
    static int url(http_parser* p, const char* at, size_t length) {
        HttpRequestParser* c = self(p);
        if (!countHead(c, length))
            return 1;
        c->_request.target.append(at, qsizetype(length));
        return 0;
    }
    static int headerField(http_parser* p, const char* at, size_t length) {
        HttpRequestParser* c = self(p);
        if (!countHead(c, length))
            return 1;
        // The library may deliver a name in pieces when input is split, so a new pair starts only
        // after a value: "Ho" then "st" become one "host".
        if (c->_lastWasValue || c->_request.headers.isEmpty())
            c->_request.headers.append({QByteArray(), QByteArray()});
        c->_request.headers.last().first.append(QByteArray(at, qsizetype(length)).toLower());
        c->_lastWasValue = false;
        return 0;
    }
    static int headerValue(http_parser* p, const char* at, size_t length) {
        HttpRequestParser* c = self(p);
        if (!countHead(c, length))
            return 1;
        if (c->_request.headers.isEmpty())
            c->_request.headers.append({QByteArray(), QByteArray()});
        c->_request.headers.last().second.append(at, qsizetype(length));
        c->_lastWasValue = true;
        return 0;
    }
    static int headersComplete(http_parser* p) {
        HttpRequestParser* c = self(p);
        c->_inHead = false;
        c->_lastWasValue = false;
        HttpRequest& r = c->_request;
        r.method = http_method_str(static_cast<http_method>(p->method));
        // For "/a?x=1" the path is "/a", while target keeps the query.
        const qsizetype query = r.target.indexOf('?');
        r.path = query < 0 ? r.target : r.target.left(query);
        c->_pausedAt = Stop::head;
        http_parser_pause(p, 1);
        return 0;
    }
    static int body(http_parser* p, const char* at, size_t length) {
        HttpRequestParser* c = self(p);
        // The total is checked before appending, so the stored body never exceeds the bound.
        // holdBody gets this running total, not the size of the new piece.
        const qsizetype total = c->_request.body.size() + qsizetype(length);
        if (total > c->_limits.maxBodyBytes) {
            c->_status = 413;
            c->_reason = "request body too large";
            return 1;
        }
        if (c->holdBody && !c->holdBody(total)) {
            c->_status = 503;
            c->_reason = "server busy";
            return 1;
        }
        c->_request.body.append(at, qsizetype(length));
        return 0;
    }
    static int messageComplete(http_parser* p) {
        HttpRequestParser* c = self(p);
        // Read now, because the library's state still describes this message and is reset when the
        // next one begins.
        c->_keepAlive = http_should_keep_alive(p) != 0;
        c->_pausedAt = Stop::request;
        http_parser_pause(p, 1);
        return 0;
    }
};

HttpRequestParser::HttpRequestParser(Limits limits)
    : _limits(limits)
    , _state(std::make_unique<State>()) {
    http_parser_init(&_state->parser, HTTP_REQUEST);
    // The callbacks find their object through this pointer, so it must stay at the same address
    // while parsing.
    _state->parser.data = this;
    http_parser_settings& s = _state->settings;
    s.on_message_begin = &Callbacks::messageBegin;
    s.on_url = &Callbacks::url;
    s.on_header_field = &Callbacks::headerField;
    s.on_header_value = &Callbacks::headerValue;
    s.on_headers_complete = &Callbacks::headersComplete;
    s.on_body = &Callbacks::body;
    s.on_message_complete = &Callbacks::messageComplete;
}

HttpRequestParser::~HttpRequestParser() = default;

std::optional<quint64> HttpRequestParser::contentLength() const {
    // The library counts content_length down as body bytes arrive, so this is the announced length
    // only while stopped at the head.
    if (_state->parser.flags & F_CONTENTLENGTH)
        return _state->parser.content_length;
    return std::nullopt;
}

HttpRequest HttpRequestParser::takeRequest() {
    // The head bound applies per request, so the count restarts for the next one on the
    // connection.
    _headBytes = 0;
    _lastWasValue = false;
    return std::exchange(_request, HttpRequest());
}

HttpRequestParser::Result HttpRequestParser::_fail(qsizetype used, int status, const char* reason) {
    _status = status;
    _reason = reason;
    _pausedAt = Stop::failed;
    return Result{Stop::failed, used, status, reason};
}

HttpRequestParser::Result HttpRequestParser::feed(const char* data, qsizetype size) {
    // A failure is final: later calls consume nothing and repeat the same status and reason.
    if (_pausedAt == Stop::failed)
        return Result{Stop::failed, 0, _status, _reason};
    http_parser& p = _state->parser;
    if (HTTP_PARSER_ERRNO(&p) == HPE_PAUSED)
        http_parser_pause(&p, 0);
    _pausedAt = Stop::needMore;
    // A zero length would tell http_parser_execute that the connection has ended, so empty input
    // never reaches it.
    if (size <= 0)
        return Result{};
    const size_t used = http_parser_execute(&p, &_state->settings, data, size_t(size));
    const auto error = HTTP_PARSER_ERRNO(&p);
    // A pause is reported as an error code, but here it means a callback set _pausedAt to head or
    // request.
    if (error == HPE_PAUSED)
        return Result{_pausedAt, qsizetype(used)};
    if (error != HPE_OK) {
        if (_status != 0)
            return _fail(qsizetype(used), _status, _reason); // a bound crossed in a callback
        return _fail(qsizetype(used), 400, "bad request");
    }
    return Result{Stop::needMore, qsizetype(used)};
}

} // namespace brisklane
