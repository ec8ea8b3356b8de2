/*
 * Runs one interactive shell on a saved host and keeps the emulator that shows it across
 * reconnects. `_run` obtains the host's connection from the pool, opens a shell channel on it and
 * wires the channel's signals; shell output then passes through the decoders into `_feed`, which
 * updates the recording and the emulator, and on to the tail and the log. When the channel ends or
 * an attempt fails, `_offerReconnect` either starts a timed retry or waits for Enter, and both
 * lead back through `reconnect` to `_run`. `_status`, `_running`, `_closedHere` and
 * `_retryAttempt` together decide which of these steps is allowed.
 */
#include "ssh/terminal_session.h"

#include "diagnostics/crash_log.h"
#include "models/ids.h"
#include "ssh/host_key_mismatch.h"
#include "ssh/session_log.h"
#include "ssh/session_recording.h"
#include "ssh/sign_in_refused.h"
#include "ssh/ssh_channel.h"
#include "ssh/ssh_connection.h"
#include "ssh/ssh_pool.h"
#include "ssh/terminal_tail.h"
#include "ssh/utf8_decoder.h"
#include "storage/app_store.h"
#include "terminal/terminal_emulator.h"

#include <QDateTime>
#include <QPointer>

#include <algorithm>
#include <string_view>

namespace brisklane {

namespace {

constexpr int initialColumns = 80;
constexpr int initialRows = 24;

// What a new shell must not inherit from the last one in the same emulator: a scroll region, mouse reporting,
// bracketed paste, application keys, a hidden cursor, colours and the character set. (Leaving the alternate
// screen also restores a saved cursor, so that is only sent while it is shown.)
constexpr char freshModes[] = "\x1B"
                              "7\x1B[r\x1B"
                              "8\x1B[?1000l\x1B[?1002l\x1B[?1003l\x1B[?1006l\x1B[?1004l"
                              "\x1B[?2004l\x1B[?1l\x1B>\x1B[?25h\x1B[0m\x1B(B";

} // namespace

// Belongs to one shell: `receiveOutput` cuts the streams with it, `_onChannelFinished` empties it,
// and `reconnect` replaces it so that no held-back bytes reach the next shell's output.
struct TerminalSession::Decoders {
    Utf8Decoder out;
    Utf8Decoder err;
};

// The scrollback limit is read from the settings once, here, so a later change of the setting does
// not reach this emulator through this class. A negative setting counts as 0. Nothing connects
// before `start`.
TerminalSession::TerminalSession(QString host, SshPool& pool, AppStore& store, QObject* parent)
    : QObject(parent)
    , terminalId(newId())
    , hostId(std::move(host))
    , _pool(pool)
    , _store(store)
    , _terminal(std::make_unique<TerminalEmulator>(initialColumns, initialRows,
                                                   std::max(0, store.settings.scrollbackLines)))
    , _decoders(std::make_unique<Decoders>())
    , _tail(std::make_unique<TerminalTail>()) {
    _retryTimer.setSingleShot(true);
    // The line above the wait says "Reconnecting in N s"; a coarse timer may fire up to 5 % early, which
    // would make that line wrong by most of a second at the longer waits.
    _retryTimer.setTimerType(Qt::PreciseTimer);
    connect(&_retryTimer, &QTimer::timeout, this, &TerminalSession::reconnect);
    _aiBarTimer.setSingleShot(true);
    // `sendFromAi` restarts this timer on every input, so the client name is cleared 8 seconds
    // after the last input, not after the first.
    _aiBarTimer.setInterval(8000);
    connect(&_aiBarTimer, &QTimer::timeout, this, [this] {
        _aiClient.clear();
        Q_EMIT aiInputChanged();
    });
}

// The channel goes first, while the emulator, decoders and tail that its signals write to still
// exist.
TerminalSession::~TerminalSession() {
    _session.reset();
}

// Needs a session with no attempt in flight: unlike `reconnect`, it does not ask `canReconnect`
// first.
void TerminalSession::start() {
    // Runs on by itself; guarded against this object going away.
    CrashLog::detach(_run(), QStringLiteral("The terminal session"));
}

// The object may be destroyed during either co_await. Results are therefore kept in locals, and
// `self` is checked before a member is touched again.
QCoro::Task<void> TerminalSession::_run() {
    QPointer<TerminalSession> self(this);
    _running = true;
    // Enter may have started this attempt during a countdown. A timer left running could start
    // another attempt after this one ended in a refusal that must not be retried.
    _retryTimer.stop();
    if (_status != TermStatus::connecting)
        _setStatus(TermStatus::connecting);
    // Opened before the first message, so that the recording includes the "Connecting to" line.
    // The log takes only shell output, never the session's own notes.
    _openLog();
    _openRecording();
    if (const Host* host = _store.hostById(hostId)) {
        writeToEmulator(QStringLiteral("Connecting to %1@%2:%3...\r\n")
                            .arg(host->username, host->host, QString::number(host->port))
                            .toUtf8());
    }
    // Still null after the try block means that the attempt failed, with the reason in `failure`.
    std::unique_ptr<SshChannel> channel;
    QString failure;
    // A refused sign-in or a changed host key stays so on every retry; retrying them only knocks on the
    // server again (and trips its intrusion guards).
    bool lasting = false;
    try {
        // Tasks are made before their co_await (GCC 12 destroys temporaries of a co_await expression twice).
        auto connecting = _pool.client(hostId);
        auto connection = co_await std::move(connecting);
        // `close` came while the connection was being made, so no shell is opened on it.
        if (!self || _status == TermStatus::closed)
            co_return;
        auto opening = connection->openShell("xterm-256color", _terminal->columns(), _terminal->rows());
        channel = co_await std::move(opening);
    } catch (const SignInRefused& error) {
        failure = error.message();
        lasting = true;
    } catch (const HostKeyMismatch& error) {
        failure = error.message();
        lasting = true;
    } catch (const Error& error) {
        failure = error.message();
    } catch (const std::exception& error) {
        failure = QString::fromLocal8Bit(error.what());
    }
    if (!self)
        co_return;
    _running = false;
    if (_closedHere) {
        // close() came while connecting: the session stays closed, whatever became of the connection, and a
        // shell that opened meanwhile is closed by dropping its channel.
        co_return;
    }
    if (!channel) {
        writeToEmulator("\r\n\x1B[31mConnection failed: " + failure.toUtf8() + "\x1B[0m\r\n");
        _setStatus(TermStatus::error);
        // Has a value only during a series of automatic retries. After a lost connection it starts
        // at 0 (2 s); the first failed retry makes it 1 (4 s), and from 4 on the wait stays at 30
        // s. A session whose very first connection fails has no value here and waits for Enter.
        if (_retryAttempt)
            ++*_retryAttempt;
        _offerReconnect(_retryAttempt.has_value() && !lasting);
        co_return;
    }
    // Success ends the series, so the next loss starts again at 2 s.
    _retryAttempt.reset();
    _session = std::move(channel);
    connect(_session.get(), &SshChannel::dataReceived, this, &TerminalSession::receiveOutput);
    connect(_session.get(), &SshChannel::finished, this, &TerminalSession::_onChannelFinished);
    // The model may have been resized while the shell was opening.
    _session->resizePty(_terminal->columns(), _terminal->rows());
    _session->resume();
    _setStatus(TermStatus::connected);
}

// Final for this object: `_closedHere` blocks every later `reconnect`. It is set before the
// channel is closed, so that `_onChannelFinished` offers no reconnect. `_status` is assigned
// directly, which emits no `changed`.
void TerminalSession::close() {
    _closedHere = true;
    _retryTimer.stop();
    _retryAttempt.reset();
    if (_session)
        _session->close();
    _status = TermStatus::closed;
}

// `_running` keeps a second `_run` from starting beside one that is still waiting for the pool or
// the shell.
bool TerminalSession::canReconnect() const {
    return !_closedHere && !_running && (_status == TermStatus::closed || _status == TermStatus::error);
}

void TerminalSession::reconnect() {
    if (!canReconnect())
        return;
    // Empty when the last attempt failed before a shell opened; then there is no old output to
    // divide off and no mode to reset.
    if (_session) {
        // Leaves the alternate screen first, so that the divider lands on the normal screen below
        // the old shell's output.
        if (_terminal->modes().alternateScreen)
            writeToEmulator("\x1B[?1049l");
        // A divider across the screen between the old shell's output and the new one's.
        QByteArray divider = "\r\n\x1B[0;2m";
        for (int i = 0; i < _terminal->columns(); ++i)
            divider += "\xE2\x94\x80"; // U+2500
        // In `freshModes`, resetting the scroll region moves the cursor to the top left, so ESC 7
        // and ESC 8 around it save and restore the position. The literal is split after `\x1B`
        // because a following digit would be read as part of the hex escape.
        writeToEmulator(divider + "\x1B[0m\r\n" + freshModes);
        _session.reset();
        _decoders = std::make_unique<Decoders>();
    }
    CrashLog::detach(_run(), QStringLiteral("The terminal session"));
}

QString TerminalSession::logPath() const {
    return _logFile ? _logFile->path() : QString();
}

// Called on every attempt. An open log carries on across reconnects, and one that failed is not
// tried again in this session. Either the global setting or the host's own is enough to turn it
// on.
void TerminalSession::_openLog() {
    if (_logFile || _logFailed)
        return;
    const Host* host = _store.hostById(hostId);
    if (!host || !(_store.settings.sessionLogs || host->sessionLog))
        return;
    try {
        _logFile = SessionLog::open(_store.dir, host->name, QDateTime::currentDateTime());
    } catch (const Error& error) {
        _logFailed = true;
        writeToEmulator("\x1B[33mNo session log: " + error.message().toUtf8() + "\x1B[0m\r\n");
    }
}

void TerminalSession::_log(const QString& text) {
    if (_logFile && !_logFile->append(text)) {
        // `writeToEmulator` does not lead back to `_log`, so this note cannot recurse. The error
        // is read before the log that holds it is dropped.
        writeToEmulator("\r\n\x1B[33mThe session log stopped: " + _logFile->error().toUtf8() + "\x1B[0m\r\n");
        _logFile.reset();
        _logFailed = true;
    }
}

QString TerminalSession::recordingPath() const {
    return _recording ? _recording->path() : QString();
}

void TerminalSession::_openRecording() {
    if (_recording || _recordingFailed)
        return;
    const Host* host = _store.hostById(hostId);
    if (!host || !(_store.settings.sessionRecordings || host->sessionRecording))
        return;
    try {
        // Starts with the emulator's size at this moment; later changes reach the recording
        // through `resize`.
        _recording = SessionRecording::open(_store.dir, host->name, QDateTime::currentDateTime(),
                                            _terminal->columns(), _terminal->rows());
    } catch (const Error& error) {
        _recordingFailed = true;
        writeToEmulator("\x1B[33mNo recording: " + error.message().toUtf8() + "\x1B[0m\r\n");
    }
}

// Call only while `_recording` is set. It must be reset before the note is written, because
// `writeToEmulator` passes through `_feed`, which would otherwise call this again with the failed
// recording.
void TerminalSession::_record(const QByteArray& bytes) {
    if (_recording->output(bytes))
        return;
    const QString why = _recording->error();
    _recording.reset();
    _recordingFailed = true;
    writeToEmulator("\r\n\x1B[33mThe recording stopped: " + why.toUtf8() + "\x1B[0m\r\n");
}

// `lost` is true for a dropped connection and for a failed automatic retry. An existing count is
// kept, so that the waits grow from one retry to the next.
void TerminalSession::_offerReconnect(bool lost) {
    if (lost && _store.settings.autoReconnect) {
        if (!_retryAttempt)
            _retryAttempt = 0;
        _scheduleRetry();
        return;
    }
    _retryAttempt.reset();
    writeToEmulator("\x1B[2mPress Enter to reconnect\x1B[0m\r\n");
}

// Needs `_retryAttempt` to be set; a count of 2, for example, announces 8 s.
void TerminalSession::_scheduleRetry() {
    const int delay = reconnectDelaySeconds(*_retryAttempt);
    writeToEmulator("\x1B[2mReconnecting in " + QByteArray::number(delay) +
                    " s. Press Enter to reconnect now\x1B[0m\r\n");
    _retryTimer.start(_retryUnit * delay);
}

// A non-null `_session` is not enough: the ended channel stays there until `reconnect` drops it.
bool TerminalSession::_canWrite() const {
    return _status == TermStatus::connected && _session && !_session->isFinished();
}

void TerminalSession::sendText(const QString& text) {
    if (_canWrite())
        _session->write(text.toUtf8());
}

// A lone carriage return on an ended session means "reconnect". `sendText` has no such branch, so
// text sent through `sendFromAi` does not revive a session.
void TerminalSession::sendBytes(const QByteArray& bytes) {
    if (_canWrite() && !bytes.isEmpty())
        _session->write(bytes);
    else if (bytes == "\r" && canReconnect())
        reconnect();
}

void TerminalSession::noteUserTyping() {
    _sinceUserTyped.start();
}

// Gives the reason to hold AI input back, or nothing. A stop by the user comes before the typing
// hold, and the hold cannot apply until `noteUserTyping` has run once. `sendFromAi` does not
// consult this; its caller has to.
std::optional<QString> TerminalSession::aiRefusal() const {
    if (_aiStopped)
        return QStringLiteral("the user stopped AI input in this terminal");
    if (_sinceUserTyped.isValid() && _sinceUserTyped.elapsed() < _userTypingHold.count())
        return QStringLiteral("the user is typing");
    return std::nullopt;
}

void TerminalSession::sendFromAi(const QString& client, const QString& text) {
    // Tagged before sending, while the cursor is still on the line where the input begins.
    _terminal->tagCursorLine();
    sendText(text);
    _aiBarTimer.start();
    // The signal is emitted only when the client changes, or when the same one returns after the
    // timer cleared it, not for every input.
    if (_aiClient != client) {
        _aiClient = client;
        Q_EMIT aiInputChanged();
    }
    Q_EMIT screenChanged();
}

// Holds until `allowAi`, also across reconnects.
void TerminalSession::stopAi() {
    _aiStopped = true;
    Q_EMIT aiInputChanged();
}

void TerminalSession::allowAi() {
    _aiStopped = false;
    Q_EMIT aiInputChanged();
}

void TerminalSession::clearDamage() {
    _terminal->clearDamage();
}

void TerminalSession::clearScrollback() {
    _terminal->clearScrollback();
    Q_EMIT screenChanged();
}

// The tail holds decoded shell output, stderr included, but not the session's own messages such as
// the reconnect notes.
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
    // Compares and passes on the size that the emulator settled on, not the arguments, so that the
    // recording and the shell agree with the screen.
    if (_terminal->columns() == oldColumns && _terminal->rows() == oldRows)
        return;
    if (_recording)
        _recording->resize(_terminal->columns(), _terminal->rows());
    Q_EMIT screenChanged();
    // While a shell is still opening nothing is sent; `_run` sends the current size once the
    // channel is there.
    if (_canWrite())
        _session->resizePty(_terminal->columns(), _terminal->rows());
}

// For the session's own messages: they reach the screen and the recording, but not the tail or the
// log.
void TerminalSession::writeToEmulator(const QByteArray& bytes) {
    _feed(bytes);
}

void TerminalSession::_feed(const QByteArray& bytes) {
    if (_recording)
        _record(bytes);
    _terminal->feed(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    // Taken even when they cannot be sent, so that replies to an old shell's queries are not left
    // over for the next one.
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
    // A chunk may hold only part of a character: for "é" (C3 A9), a lone C3 is held back until A9
    // arrives.
    if (complete.isEmpty())
        return;
    _feed(complete);
    const QString text = QString::fromUtf8(complete);
    _tail->append(text);
    _log(text);
}

// Flushes what the decoders still hold, so that a character cut off by the end shows before the
// closing note. `_session` is not reset here, since this runs inside that channel's own signal and
// its exit status is still to be read; `reconnect` drops it.
void TerminalSession::_onChannelFinished() {
    for (Utf8Decoder* decoder : {&_decoders->out, &_decoders->err}) {
        const QByteArray rest = decoder->takeRest();
        if (!rest.isEmpty()) {
            _feed(rest);
            _tail->append(QString::fromUtf8(rest));
            _log(QString::fromUtf8(rest));
        }
    }
    writeToEmulator("\r\n[session closed]\r\n");
    // No exit status and no signal: the connection went, not the shell.
    const bool lost = !_session->exitStatus() && _session->exitSignal().isEmpty();
    // Set before the offer, because `canReconnect` accepts Enter or the timer only once the status
    // is closed or error.
    _setStatus(TermStatus::closed);
    if (!_closedHere)
        _offerReconnect(lost);
}

void TerminalSession::_setStatus(TermStatus status) {
    _status = status;
    Q_EMIT changed();
}

} // namespace brisklane
