#pragma once

#include <QByteArray>
#include <QList>
#include <QTcpSocket>

namespace brisklane::test {

// A raw HTTP/1.1 client on a loopback socket, so that tests see and send exactly the bytes on the wire.
// Waiting runs the event loop, so servers on the same thread keep working.
class RawHttpClient {
public:
    explicit RawHttpClient(quint16 port);

    void send(const QByteArray& bytes) { _socket.write(bytes); }
    // Waits until `count` complete responses (by Content-Length) have arrived, or the time is up.
    QList<QByteArray> responses(int count, int timeoutMs = 5000);
    QTcpSocket& socket() { return _socket; }

    struct Response {
        int status = 0;
        QByteArray head;
        QByteArray body;
    };
    // Sends one request and waits for its answer (status 0 when none came).
    Response request(const QByteArray& bytes, int timeoutMs = 5000);
    static Response parse(const QByteArray& raw);

private:
    QTcpSocket _socket;
    QByteArray _buffer;
};

} // namespace brisklane::test
