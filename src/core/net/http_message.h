#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <functional>
#include <optional>

namespace brisklane {

// One HTTP/1.1 request as the server received it. Header names are kept in lower case.
struct HttpRequest {
    QByteArray method;
    QByteArray target; // as on the request line, query included
    QByteArray path;   // the target without its query
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The value of the first header with this (lower-case) name, or nothing.
    std::optional<QByteArray> header(QByteArrayView name) const {
        for (const auto& [key, value] : headers) {
            if (key == name)
                return value;
        }
        return std::nullopt;
    }
};

struct HttpResponse {
    int status = 200;
    QByteArray contentType; // no Content-Type header when empty
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers; // further headers, written as given
    // Set: the connection ends after this answer, and `delivered` is called once with whether the client
    // took all of it (every byte written and the client closed its side before the answer's deadline).
    std::function<void(bool delivered)> delivered;

    static HttpResponse text(int status, QByteArray body) { return {status, {}, std::move(body), {}}; }
    static HttpResponse json(QByteArray body) {
        return {200, QByteArrayLiteral("application/json; charset=utf-8"), std::move(body), {}};
    }
};

} // namespace brisklane
