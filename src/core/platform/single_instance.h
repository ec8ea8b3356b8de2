#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

namespace brisklane::platform {

// Brings the running window forward when the app is launched again, instead of opening a second copy on the
// same data. The first instance listens on a local socket private to the user (one per user and data
// directory); a later launch connects, asks for activation, waits for the answer and ends. Only the request
// travels: a link the launch carries is not handed over.
//
// Lives on the UI thread.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // `key` names the socket; `keyFor` gives the one the application uses.
    explicit SingleInstance(QString key, QObject* parent = nullptr);
    ~SingleInstance() override;

    static QString keyFor(const QString& dataDir);

    // Asks the running instance to restore and raise its window. True once it has answered; false when none
    // listens or it does not answer within `timeoutMs`. Blocks the caller (used before the event loop runs).
    bool activateRunning(int timeoutMs = 2000) const;

    // Starts answering activation requests. A socket left behind by an instance that ended without cleaning
    // up is replaced; a live one is not (that instance keeps serving). True when this instance listens.
    bool listen();

Q_SIGNALS:
    void activationRequested();

private:
    void _serve();

    QString _key;
    QLocalServer* _server = nullptr;
};

} // namespace brisklane::platform
