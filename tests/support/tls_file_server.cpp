/*
 * Plays a small HTTPS server for tests: it makes a self-signed identity and sends scripted answers
 * over TLS. A new connection is encrypted, its bytes are collected until the blank line that ends
 * the request head, and the second word of the request line picks the answer. The head is written
 * at once, while the body follows from a timer owned by the socket, so nothing of a connection
 * outlives it. The answer is copied when the request arrives, so scripting a path later affects
 * the next request to it.
 */
#include "support/tls_file_server.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslSocket>
#include <QTimer>

#include <gtest/gtest.h>

namespace brisklane::test {

TestCertificate TestCertificate::make(const QString& name, const QString& workDir) {
    const QString keyPath = QDir(workDir).filePath(QStringLiteral("tls-key.pem"));
    const QString certPath = QDir(workDir).filePath(QStringLiteral("tls-cert.pem"));
    QProcess openssl;
    openssl.start(
        QStringLiteral("openssl"),
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
         QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
         QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=") + name,
         QStringLiteral("-addext"), QStringLiteral("subjectAltName=DNS:") + name, QStringLiteral("-keyout"),
         keyPath, QStringLiteral("-out"), certPath});
    openssl.waitForFinished(30000);
    EXPECT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().constData();
    QFile key(keyPath);
    QFile cert(certPath);
    key.open(QIODevice::ReadOnly);
    cert.open(QIODevice::ReadOnly);
    return {QSslCertificate(cert.readAll(), QSsl::Pem), QSslKey(key.readAll(), QSsl::Ec, QSsl::Pem)};
}

TlsFileServer::TlsFileServer(TestCertificate identity)
    : _identity(std::move(identity)) {
    // Port 0 lets the system choose a free port, which a test reads back with serverPort().
    EXPECT_TRUE(listen(QHostAddress::LocalHost, 0)) << errorString().toStdString();
}

void TlsFileServer::incomingConnection(qintptr descriptor) {
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setLocalCertificate(_identity.certificate);
    socket->setPrivateKey(_identity.key);
    // A request head may arrive in several reads, so the bytes gathered so far are shared between
    // the calls of the handler.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
        buffer->append(socket->readAll());
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> requestLine = buffer->left(buffer->indexOf("\r\n")).split(' ');
        buffer->clear();
        // One request is served per connection, matching the "Connection: close" of the head.
        disconnect(socket, &QSslSocket::readyRead, socket, nullptr);
        _serve(socket, requestLine.value(1));
    });
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    socket->startServerEncryption();
}

void TlsFileServer::_serve(QSslSocket* socket, const QByteArray& path) {
    _requests[path] += 1;
    // A path without a scripted answer gives a 404, and its request has been counted all the same.
    const Answer answer = _answers.value(path, Answer{404, "not found"});
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " X\r\nConnection: close\r\n";
    if (!answer.location.isEmpty())
        head += "Location: " + answer.location + "\r\n";
    if (answer.sendLength)
        head += "Content-Length: " +
                QByteArray::number(answer.declaredLength >= 0 ? answer.declaredLength : answer.body.size()) +
                "\r\n";
    socket->write(head + "\r\n");

    // The body goes out piece by piece from a timer, so the client sees it arrive over time.
    auto sent = std::make_shared<qsizetype>(0);
    auto* pump = new QTimer(socket);
    connect(pump, &QTimer::timeout, socket, [socket, pump, sent, answer] {
        if (*sent < answer.body.size()) {
            // The last piece may be shorter: 100 KiB in pieces of 64 KiB goes out as 64 and 36,
            // and the third tick ends the body. A pieceSize of 0 would not advance.
            const QByteArray piece = answer.body.mid(*sent, answer.pieceSize);
            socket->write(piece);
            *sent += piece.size();
            return;
        }
        pump->stop();
        if (!answer.stall)
            socket->disconnectFromHost();
    });
    pump->start(1);
}

} // namespace brisklane::test
