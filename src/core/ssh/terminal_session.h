#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>

#include <memory>

namespace brisklane {

class AppStore;
class SshChannel;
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
// reads the screen through `terminal()` and repaints on `screenChanged`.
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
    // Closes the shell channel; status becomes `closed` without notifying (the end of the channel does).
    void close();
    // Writes the UTF-8 bytes of `text` to the shell as typed; nothing while there is no shell.
    void sendText(const QString& text);
    // Writes bytes a view encoded (keys, mouse reports, pasted text) to the shell; nothing while there is no
    // shell.
    void sendBytes(const QByteArray& bytes);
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

private:
    QCoro::Task<void> _run();
    void _onChannelFinished();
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
};

} // namespace brisklane
