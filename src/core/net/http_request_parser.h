#pragma once

#include "net/http_message.h"

#include <QByteArray>

#include <functional>
#include <memory>
#include <optional>

namespace brisklane {

// Reads HTTP/1.1 requests from the bytes of one connection, one request at a time, in pieces of any size.
// Without sockets: HttpConnection feeds it what arrives; tests and the fuzzer feed it directly.
//
// `feed` stops after a request's head, so that the caller can refuse the request before its body is read,
// and after a whole request, so that the caller answers it before the next one is read. The head (request
// line and headers together) is bounded by `maxHeaderBytes` (431), the body by `maxBodyBytes` (413, as its
// bytes come: a caller that wants to refuse a large announced length at the head checks `contentLength`); a
// body is also held to the budget that `holdBody` grants. Header names are kept in lower case.
class HttpRequestParser {
public:
    struct Limits {
        qsizetype maxHeaderBytes = 16 * 1024;
        qsizetype maxBodyBytes = 8 * 1024 * 1024;
    };
    enum class Stop {
        needMore, // every byte given was read; the request goes on in the next ones
        head,     // the head is complete: `request()` has method, target, path and headers
        request,  // the request is complete: take it with `takeRequest`
        failed,   // not a request, or beyond a bound: answer `status` with `reason`, read nothing more
    };
    struct Result {
        Stop stop = Stop::needMore;
        qsizetype used = 0; // bytes read from the ones given
        int status = 0;
        const char* reason = "";
    };

    explicit HttpRequestParser(Limits limits);
    ~HttpRequestParser();
    HttpRequestParser(const HttpRequestParser&) = delete;
    HttpRequestParser& operator=(const HttpRequestParser&) = delete;

    // Reads from `data` until one of the stops. After `failed` every call fails again.
    Result feed(const char* data, qsizetype size);

    // The request being read (its head from the `head` stop on).
    const HttpRequest& request() const { return _request; }
    // The body length the head announced, when it announced one.
    std::optional<quint64> contentLength() const;
    // Whether the connection may carry another request after this one (known at the `request` stop).
    bool keepAlive() const { return _keepAlive; }
    // A request has begun and its head is not yet complete.
    bool inHead() const { return _inHead; }
    // The complete request; the parser then reads the next one.
    HttpRequest takeRequest();

    // Asked before body bytes are kept, with the body's size once they are; false fails the request with 503
    // "server busy". Unset: always granted.
    std::function<bool(qsizetype bodyBytes)> holdBody;

private:
    struct Callbacks;
    Result _fail(qsizetype used, int status, const char* reason);

    Limits _limits;
    struct State;
    std::unique_ptr<State> _state; // the http_parser, kept out of this header
    HttpRequest _request;
    qsizetype _headBytes = 0;
    bool _lastWasValue = false;
    bool _inHead = false;
    bool _keepAlive = false;
    Stop _pausedAt = Stop::needMore; // why the parser paused inside its last run
    int _status = 0;                 // a bound crossed inside a callback
    const char* _reason = "";
};

} // namespace brisklane
