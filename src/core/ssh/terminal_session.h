#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>

#include <vterm.h>

#include <deque>
#include <memory>
#include <vector>

namespace brisklane {

class AppStore;
class SshChannel;
class SshPool;
class TerminalTail;

enum class TermStatus { connecting, connected, closed, error };

// One interactive shell on a saved host: a libvterm screen model, the shell channel on the host's shared
// connection, and a plain-text tail of the recent output.
//
// Data flow: bytes from the shell channel (stdout and stderr alike, in arrival order) go to libvterm, which
// keeps the screen and pushes lines that scroll off the top into the scrollback, and, with escape sequences
// removed, to `_tail` for the AI tools. Bytes the emulator produces (typed keys, answers to queries) and
// `sendText` go to the channel; a resize of the model becomes a window-change request. Everything before the
// shell is open is dropped. A view reads the screen through `cell`/`scrollbackCell` and redraws on `damaged`.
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
    // The last `n` code units of the cleaned output (all of it when shorter).
    QString readTail(int n) const;
    // The host's current name, or "session" when the host no longer exists.
    QString title() const;

    // Screen model for a view.
    int rows() const { return _rows; }
    int columns() const { return _cols; }
    // Resizes the model; the shell gets a window-change request while it is open.
    void resize(int columns, int rows);
    // Feeds bytes to the emulator only (the local status lines use this; they never enter the tail).
    void writeToEmulator(const QByteArray& bytes);
    // Takes output of the shell: stdout and stderr are decoded as UTF-8 streams of their own and go to the
    // emulator and the tail. The shell channel feeds this; benchmarks and tests may feed it directly.
    void receiveOutput(const QByteArray& bytes, bool isStderr = false);
    // Cell of the visible screen (row 0 is the top), or of the scrollback (line 0 is the oldest line kept).
    VTermScreenCell cell(int row, int column) const;
    int scrollbackLines() const { return int(_scrollback.size()); }
    int scrollbackCapacity() const { return _scrollbackLimit; }
    const std::vector<VTermScreenCell>& scrollbackLine(int index) const { return _scrollback.at(index); }
    // Visible text of a screen row, trailing blanks removed (used by tests and the search in a view).
    QString rowText(int row) const;
    int cursorRow() const { return _cursorRow; }
    int cursorColumn() const { return _cursorCol; }
    // The window title the remote side set with an OSC sequence, if any.
    QString windowTitle() const { return _windowTitle; }

    // The callbacks of libvterm, called from C (public so that the C trampolines reach them).
    int _onPushLine(int columns, const VTermScreenCell* cells);
    int _onPopLine(int columns, VTermScreenCell* cells);
    void _onOutput(const char* bytes, size_t length);

Q_SIGNALS:
    // The status changed.
    void changed();
    // Screen content changed in the given rectangle (end row and column exclusive).
    void damaged(int startRow, int endRow, int startColumn, int endColumn);
    void cursorMoved(int row, int column);
    void windowTitleChanged(const QString& title);
    void bell();

private:
    QCoro::Task<void> _run();
    void _onChannelFinished();
    void _appendTail(const QString& text);
    void _setStatus(TermStatus status);

    friend struct TerminalSessionCallbacks;

    SshPool& _pool;
    AppStore& _store;
    TermStatus _status = TermStatus::connecting;
    std::unique_ptr<SshChannel> _session;
    VTerm* _vt = nullptr;
    VTermScreen* _screen = nullptr;
    int _rows = 24;
    int _cols = 80;
    int _cursorRow = 0;
    int _cursorCol = 0;
    int _scrollbackLimit = 10000;
    std::deque<std::vector<VTermScreenCell>> _scrollback;
    QString _windowTitle;
    struct Decoders;
    std::unique_ptr<Decoders> _decoders;
    std::unique_ptr<TerminalTail> _tail; // cleaned recent output, 32768 to 65536 code units once full
};

} // namespace brisklane
