/*
 * Cuts the byte stream of a loopback socket into whole HTTP responses and splits one into status,
 * head and body. Bytes after the last complete response stay in the buffer. A later call continues
 * from there.
 */
#include "support/raw_http_client.h"

#include <QHostAddress>
#include <QTest>

#include <gtest/gtest.h>

namespace brisklane::test {

RawHttpClient::RawHttpClient(quint16 port) {
    _socket.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(_socket.waitForConnected(2000));
}

QList<QByteArray> RawHttpClient::responses(int count, int timeoutMs) {
    QList<QByteArray> out;
    (void)QTest::qWaitFor(
        [&] {
            _buffer += _socket.readAll();
            // One read may bring several responses, so more than `count` can be returned.
            while (true) {
                const qsizetype end = _buffer.indexOf("\r\n\r\n");
                if (end < 0)
                    break;
                // Stays 0 without a Content-Length line, which makes the response end at its blank
                // line.
                qsizetype length = 0;
                for (const QByteArray& line : _buffer.left(end).split('\n')) {
                    if (line.toLower().startsWith("content-length:"))
                        length = line.mid(15).trimmed().toLongLong();
                }
                // A head of 40 bytes with Content-Length 10 needs 40 + 4 + 10 = 54 bytes.
                if (_buffer.size() < end + 4 + length)
                    break;
                out.append(_buffer.left(end + 4 + length));
                _buffer.remove(0, end + 4 + length);
            }
            return out.size() >= count;
        },
        timeoutMs);
    return out;
}

RawHttpClient::Response RawHttpClient::parse(const QByteArray& raw) {
    Response r;
    const qsizetype end = raw.indexOf("\r\n\r\n");
    r.head = raw.left(end);
    r.body = raw.mid(end + 4);
    // "HTTP/1.1 " is 9 characters long, so the status code starts at index 9.
    r.status = raw.mid(9, 3).toInt();
    return r;
}

RawHttpClient::Response RawHttpClient::request(const QByteArray& bytes, int timeoutMs) {
    send(bytes);
    const QList<QByteArray> got = responses(1, timeoutMs);
    return got.isEmpty() ? Response() : parse(got.first());
}

} // namespace brisklane::test
