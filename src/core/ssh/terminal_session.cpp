#include "ssh/terminal_session.h"

#include "models/ids.h"
#include "ssh/ssh_channel.h"
#include "ssh/ssh_connection.h"
#include "ssh/ssh_pool.h"
#include "ssh/terminal_tail.h"
#include "ssh/utf8_decoder.h"
#include "storage/app_store.h"
#include "terminal/terminal_emulator.h"

#include <QPointer>

#include <algorithm>
#include <string_view>

namespace brisklane {

namespace {

constexpr int initialColumns = 80;
constexpr int initialRows = 24;

} // namespace

struct TerminalSession::Decoders {
    Utf8Decoder out;
    Utf8Decoder err;
};

TerminalSession::TerminalSession(QString host, SshPool& pool, AppStore& store, QObject* parent)
    : QObject(parent)
    , terminalId(newId())
    , hostId(std::move(host))
    , _pool(pool)
    , _store(store)
    , _terminal(std::make_unique<TerminalEmulator>(initialColumns, initialRows,
                                                   std::max(0, store.settings.scrollbackLines)))
    , _decoders(std::make_unique<Decoders>())
    , _tail(std::make_unique<TerminalTail>()) {}

TerminalSession::~TerminalSession() {
    _session.reset();
}

void TerminalSession::start() {
    _run(); // runs on by itself; guarded against this object going away
}

QCoro::Task<void> TerminalSession::_run() {
    QPointer<TerminalSession> self(this);
    if (const Host* host = _store.hostById(hostId)) {
        writeToEmulator(QStringLiteral("Connecting to %1@%2:%3...\r\n")
                            .arg(host->username, host->host, QString::number(host->port))
                            .toUtf8());
    }
    std::unique_ptr<SshChannel> channel;
    QString failure;
    try {
        // Tasks are made before their co_await (GCC 12 destroys temporaries of a co_await expression twice).
        auto connecting = _pool.client(hostId);
        auto connection = co_await std::move(connecting);
        if (!self || _status == TermStatus::closed)
            co_return;
        auto opening = connection->openShell("xterm-256color", _terminal->columns(), _terminal->rows());
        channel = co_await std::move(opening);
    } catch (const Error& error) {
        failure = error.message();
    } catch (const std::exception& error) {
        failure = QString::fromLocal8Bit(error.what());
    }
    if (!self)
        co_return;
    if (_status == TermStatus::closed) {
        // close() came while connecting: the session stays closed, whatever became of the connection, and a
        // shell that opened meanwhile is closed by dropping its channel.
        co_return;
    }
    if (!channel) {
        writeToEmulator("\r\n\x1B[31mConnection failed: " + failure.toUtf8() + "\x1B[0m\r\n");
        _setStatus(TermStatus::error);
        co_return;
    }
    _session = std::move(channel);
    connect(_session.get(), &SshChannel::dataReceived, this, &TerminalSession::receiveOutput);
    connect(_session.get(), &SshChannel::finished, this, &TerminalSession::_onChannelFinished);
    // The model may have been resized while the shell was opening.
    _session->resizePty(_terminal->columns(), _terminal->rows());
    _session->resume();
    _setStatus(TermStatus::connected);
}

void TerminalSession::close() {
    if (_session)
        _session->close();
    _status = TermStatus::closed;
}

bool TerminalSession::_canWrite() const {
    return _status == TermStatus::connected && _session && !_session->isFinished();
}

void TerminalSession::sendText(const QString& text) {
    if (_canWrite())
        _session->write(text.toUtf8());
}

void TerminalSession::sendBytes(const QByteArray& bytes) {
    if (_canWrite() && !bytes.isEmpty())
        _session->write(bytes);
}

void TerminalSession::clearDamage() {
    _terminal->clearDamage();
}

void TerminalSession::clearScrollback() {
    _terminal->clearScrollback();
    Q_EMIT screenChanged();
}

QString TerminalSession::readTail(int n) const {
    return _tail->read(n);
}

QString TerminalSession::title() const {
    if (const Host* host = _store.hostById(hostId))
        return host->name;
    return QStringLiteral("session");
}

int TerminalSession::rows() const {
    return _terminal->rows();
}

int TerminalSession::columns() const {
    return _terminal->columns();
}

int TerminalSession::scrollbackLines() const {
    return _terminal->scrollbackSize();
}

int TerminalSession::scrollbackCapacity() const {
    return _terminal->scrollbackCapacity();
}

int TerminalSession::cursorRow() const {
    return _terminal->cursorRow();
}

int TerminalSession::cursorColumn() const {
    return _terminal->cursorColumn();
}

QString TerminalSession::rowText(int row) const {
    return QString::fromStdString(_terminal->rowText(row));
}

QString TerminalSession::windowTitle() const {
    return QString::fromStdString(_terminal->title());
}

void TerminalSession::resize(int columns, int rows) {
    const int oldColumns = _terminal->columns();
    const int oldRows = _terminal->rows();
    _terminal->resize(columns, rows);
    if (_terminal->columns() == oldColumns && _terminal->rows() == oldRows)
        return;
    Q_EMIT screenChanged();
    if (_canWrite())
        _session->resizePty(_terminal->columns(), _terminal->rows());
}

void TerminalSession::writeToEmulator(const QByteArray& bytes) {
    _feed(bytes);
}

void TerminalSession::_feed(const QByteArray& bytes) {
    _terminal->feed(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    const std::string answers = _terminal->takeAnswers();
    if (!answers.empty() && _canWrite())
        _session->write(QByteArray(answers.data(), qsizetype(answers.size())));
    if (_terminal->takeTitleChanged())
        Q_EMIT windowTitleChanged(windowTitle());
    if (_terminal->takeBells() > 0)
        Q_EMIT bell();
    if (_terminal->anyDamage())
        Q_EMIT screenChanged();
}

void TerminalSession::receiveOutput(const QByteArray& bytes, bool isStderr) {
    // Each stream is cut at its own character boundaries, so the emulator's decoder never sees half a
    // character of one stream followed by bytes of the other.
    const QByteArray complete = (isStderr ? _decoders->err : _decoders->out).takeComplete(bytes);
    if (complete.isEmpty())
        return;
    _feed(complete);
    _tail->append(QString::fromUtf8(complete));
}

void TerminalSession::_onChannelFinished() {
    for (Utf8Decoder* decoder : {&_decoders->out, &_decoders->err}) {
        const QByteArray rest = decoder->takeRest();
        if (!rest.isEmpty()) {
            _feed(rest);
            _tail->append(QString::fromUtf8(rest));
        }
    }
    writeToEmulator("\r\n[session closed]\r\n");
    _setStatus(TermStatus::closed);
}

void TerminalSession::_setStatus(TermStatus status) {
    _status = status;
    Q_EMIT changed();
}

} // namespace brisklane
