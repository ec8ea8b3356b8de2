#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

namespace brisklane {

class AppStore;
class SshChannel;
class SessionLog;
class SessionRecording;
class SshPool;
class TerminalEmulator;
class TerminalTail;

enum class TermStatus { connecting, connected, closed, error };

// One interactive shell on a saved host: a terminal emulator model (TerminalEmulator), the shell channel on
// the host's shared connection, and a plain-text tail of the recent output.
//
// Data flow: bytes from the shell channel go through one UTF-8 decoder per stream (stdout and stderr each
// have their own, so a character split in one stream is not broken by a chunk of the other) and, in arrival
// order, to the emulator, which keeps the screen and scrollback, and, with escape sequences removed, to
// `_tail` for the AI tools. The emulator's answers to the host's queries and `sendText` go to the channel; a
// resize of the model becomes a window-change request. Everything before the shell is open is dropped. A view
// reads the screen through `terminal()` and repaints on `screenChanged`. When the settings or the host ask
// for it, the cleaned output also goes to a SessionLog file, and everything the emulator is fed (local
// status lines too, so that a replay ends on the same screen) and every resize to a SessionRecording.
//
// A session whose shell ended (or whose connection failed) says "Press Enter to reconnect"; Enter, or
// `reconnect`, opens a new shell on the host in the same emulator below a divider line, so the scrollback
// stays. After a lost connection (the channel ended without an exit status) and with the setting on, it
// reconnects by itself after 2, 4, 8, 16, then every 30 seconds until a shell opens.
//
// An AI client types through `sendFromAi`, which the user always wins over: while the user types here (and
// for `userTypingHold` after), or after the user stopped AI input in this terminal until they allow it
// again, `aiRefusal` says why a send is refused. The lines an AI typed on are tagged in the emulator, and
// `aiTyping` names the client while its sends are recent (for the bar of the pane).
//
// Lives on the UI thread.
class TerminalSession : public QObject {
    Q_OBJECT

public:
    // Reads the scrollback length from the store's settings once.
    TerminalSession(QString host, SshPool& pool, AppStore& store, QObject* parent = nullptr);
    ~TerminalSession() override;

    const QString terminalId;
    const QString hostId;

    TermStatus status() const { return _status; }

    // Connects and opens the shell; failures end in `error` with a red line on the screen. Not awaited by
    // callers: the session keeps itself alive through the work it starts (guarded against destruction).
    void start();
    // Closes the shell channel; status becomes `closed` without notifying (the end of the channel does). A
    // session closed here never reconnects.
    void close();
    // True when the shell ended or the connection failed, and the session was not closed here.
    bool canReconnect() const;
    // Opens a new shell when `canReconnect`; nothing otherwise.
    void reconnect();
    // True while an automatic reconnect waits for its time.
    bool reconnectPending() const { return _retryTimer.isActive(); }
    // The reconnect attempt that will run next (0-based), or nothing when none is scheduled.
    std::optional<int> reconnectAttempt() const { return _retryAttempt; }
    // Real length of one second of the reconnect schedule (tests shorten it; the texts keep seconds).
    void setRetryUnit(std::chrono::milliseconds unit) { _retryUnit = unit; }
    // The file the output is logged to, empty when there is none.
    QString logPath() const;
    // The asciicast file the terminal is recorded to, empty when there is none.
    QString recordingPath() const;
    // Writes the UTF-8 bytes of `text` to the shell as typed; nothing while there is no shell.
    void sendText(const QString& text);
    // Writes bytes a view encoded (keys, mouse reports, pasted text) to the shell. While there is no shell,
    // an Enter ("\r") reconnects when `canReconnect`, and everything else is dropped.
    void sendBytes(const QByteArray& bytes);
    // What the user typed or pasted here (the workspace calls it before sending): AI input waits.
    void noteUserTyping();
    // Why the AI may not type now ("the user is typing", or that the user stopped it), or nothing.
    std::optional<QString> aiRefusal() const;
    // Types `text` for the AI client `client` (the caller checked aiRefusal), tagging the cursor's line.
    void sendFromAi(const QString& client, const QString& text);
    // The user stops AI input in this terminal / allows it again.
    void stopAi();
    void allowAi();
    bool aiStopped() const { return _aiStopped; }
    // The client whose sends are recent (the bar is shown), or empty.
    QString aiTyping() const { return _aiClient; }
    // Tests shorten these.
    void setUserTypingHold(std::chrono::milliseconds hold) { _userTypingHold = hold; }
    void setAiBarTime(std::chrono::milliseconds time) { _aiBarTimer.setInterval(int(time.count())); }
    static constexpr std::chrono::milliseconds defaultUserTypingHold{1500};

    // The last `n` code units of the cleaned output (all of it when shorter).
    QString readTail(int n) const;
    // The host's current name, or "session" when the host no longer exists.
    QString title() const;

    // Screen model for a view.
    int rows() const;
    int columns() const;
    // Resizes the model; the shell gets a window-change request while it is open.
    void resize(int columns, int rows);
    // Feeds bytes to the emulator only (the local status lines use this; they never enter the tail).
    void writeToEmulator(const QByteArray& bytes);
    // Takes output of the shell: stdout and stderr are decoded as UTF-8 streams of their own and go to the
    // emulator and the tail. The shell channel feeds this; benchmarks and tests may feed it directly.
    void receiveOutput(const QByteArray& bytes, bool isStderr = false);
    const TerminalEmulator& terminal() const { return *_terminal; }
    // The view has painted the damaged rows: forget them.
    void clearDamage();
    // Forgets the scrollback lines; the screen stays.
    void clearScrollback();
    int scrollbackLines() const;
    int scrollbackCapacity() const;
    // Visible text of a screen row, trailing blanks removed (used by tests and the search in a view).
    QString rowText(int row) const;
    int cursorRow() const;
    int cursorColumn() const;
    // The window title the remote side set with an OSC sequence, if any (control characters removed).
    QString windowTitle() const;

Q_SIGNALS:
    // The status changed.
    void changed();
    // The emulator's screen changed: its damaged rows say where (the view clears the damage when it paints).
    void screenChanged();
    void windowTitleChanged(const QString& title);
    void bell();
    // aiTyping() or aiStopped() changed.
    void aiInputChanged();

private:
    QCoro::Task<void> _run();
    void _onChannelFinished();
    void _openLog();
    void _log(const QString& text);
    void _openRecording();
    void _record(const QByteArray& bytes);
    void _offerReconnect(bool lost);
    void _scheduleRetry();
    void _feed(const QByteArray& bytes);
    bool _canWrite() const;
    void _setStatus(TermStatus status);

    SshPool& _pool;
    AppStore& _store;
    TermStatus _status = TermStatus::connecting;
    std::unique_ptr<SshChannel> _session;
    std::unique_ptr<TerminalEmulator> _terminal;
    struct Decoders;
    std::unique_ptr<Decoders> _decoders;
    std::unique_ptr<TerminalTail> _tail; // cleaned recent output, 32768 to 65536 code units once full
    std::unique_ptr<SessionLog> _logFile;
    bool _logFailed = false; // the log could not be written: said once on the screen, then given up
    // Everything fed to the emulator, timed, with the resizes (asciicast), when the settings or host ask.
    std::unique_ptr<SessionRecording> _recording;
    bool _recordingFailed = false;
    bool _closedHere = false;
    bool _running = false; // a connect and shell open is in flight
    QTimer _retryTimer;
    std::optional<int> _retryAttempt;
    std::chrono::milliseconds _retryUnit{1000};
    QElapsedTimer _sinceUserTyped;
    std::chrono::milliseconds _userTypingHold = defaultUserTypingHold;
    bool _aiStopped = false;
    QString _aiClient;
    QTimer _aiBarTimer; // hides the bar a while after the AI's last send
};

} // namespace brisklane
