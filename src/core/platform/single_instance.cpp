#include "platform/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#ifdef _WIN32
#include "platform/win/host.h"
#endif

namespace brisklane::platform {

namespace {

const QByteArray request = QByteArrayLiteral("activate\n");
const QByteArray answer = QByteArrayLiteral("ok\n");
constexpr qint64 maxRequest = 64;

} // namespace

SingleInstance::SingleInstance(QString key, QObject* parent)
    : QObject(parent)
    , _key(std::move(key)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::keyFor(const QString& dataDir) {
    // The home folder makes the name per user; the data directory lets a test or demo instance live beside
    // the user's own.
    const QByteArray seed = (QDir::homePath() + QLatin1Char('\n') + QDir(dataDir).absolutePath()).toUtf8();
    const QByteArray digest = QCryptographicHash::hash(seed, QCryptographicHash::Sha256).toHex().left(20);
    return QStringLiteral("brisklane-") + QString::fromLatin1(digest);
}

bool SingleInstance::activateRunning(int timeoutMs) const {
#ifdef _WIN32
    // Windows lets only the process the user just started take the foreground: pass that right on to the
    // running instance, which raises its window when asked.
    win::allowForegroundHandOver();
#endif
    QLocalSocket socket;
    socket.connectToServer(_key);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(request);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    QByteArray reply;
    while (!reply.contains('\n') && reply.size() < maxRequest) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
        reply += socket.readAll();
    }
    return reply == answer;
}

bool SingleInstance::listen() {
    if (_server)
        return true;
    // A live instance keeps its name. Asked first, because binding with access options replaces an existing
    // socket file without an error.
    QLocalSocket probe;
    probe.connectToServer(_key);
    if (probe.waitForConnected(500))
        return false;
    // What is left is a socket file of an instance that ended without removing it.
    QLocalServer::removeServer(_key);
    auto server = std::make_unique<QLocalServer>(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(_key))
        return false;
    _server = server.release();
    connect(_server, &QLocalServer::newConnection, this, &SingleInstance::_serve);
    return true;
}

void SingleInstance::_serve() {
    while (QLocalSocket* socket = _server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > maxRequest)
                    socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(maxRequest);
            if (line != request) {
                socket->abort();
                return;
            }
            Q_EMIT activationRequested();
            socket->write(answer);
            socket->disconnectFromServer();
        });
    }
}

} // namespace brisklane::platform
