#pragma once

#include <QByteArray>
#include <QHash>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>

namespace brisklane::test {

// A certificate authority-free TLS identity made at test time with the openssl command: a self-signed
// certificate for `name` (also its own trust anchor) and its key.
struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;
    static TestCertificate make(const QString& name, const QString& workDir);
};

// A TLS file server on 127.0.0.1 with scripted answers per path: a plain body with or without a length, a
// redirect, a body that stalls after some bytes, or a length that promises more than is sent.
class TlsFileServer : public QTcpServer {
    Q_OBJECT

public:
    struct Answer {
        int status = 200;
        QByteArray body;
        bool sendLength = true;
        qint64 declaredLength = -1; // with sendLength: the Content-Length to announce (-1: the body's)
        QByteArray location;        // a redirect's target
        bool stall = false;         // keep the connection open after the body, sending nothing more
        int pieceSize = 64 * 1024;  // the body goes out in pieces of this size, one per event-loop turn
    };

    explicit TlsFileServer(TestCertificate identity);
    void answer(const QByteArray& path, Answer answer) { _answers.insert(path, std::move(answer)); }
    int requests(const QByteArray& path) const { return _requests.value(path); }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void _serve(QSslSocket* socket, const QByteArray& path);

    TestCertificate _identity;
    QHash<QByteArray, Answer> _answers;
    QHash<QByteArray, int> _requests;
};

} // namespace brisklane::test
