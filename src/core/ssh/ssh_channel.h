#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <deque>
#include <memory>
#include <optional>

namespace brisklane {

class SshConnection;
struct SshChannelCore;

// One channel (shell, exec, direct-tcpip or forwarded) of an SshConnection, as seen from the UI thread.
//
// Data flow: bytes the server sends arrive as `dataReceived` in order, followed by the exit status or signal
// and finally `finished`. A new channel is paused: connect to its signals, then call `resume`. While the
// channel is paused (or its consumer does not return to the event loop), at most about one megabyte waits
// on this side; then the I/O thread stops reading the channel, the SSH window closes and the server stops
// sending. `write` queues bytes that the I/O thread sends as the server's window allows; `bytesWritten`
// reports progress so that a producer can hold back (see `bytesToWrite`).
//
// Destroying the object closes the channel. The channel keeps its connection alive.
class SshChannel : public QObject {
    Q_OBJECT

public:
    SshChannel(std::shared_ptr<SshConnection> connection, std::shared_ptr<SshChannelCore> core);
    ~SshChannel() override;

    void write(const QByteArray& bytes);
    qint64 bytesToWrite() const;
    // Ends the input of the remote command once the queued bytes are written.
    void sendEof();
    // A window-change request for the channel's pseudo-terminal (pixel sizes zero).
    void resizePty(int columns, int rows);
    // Sends a signal ("KILL", "TERM", "INT", ... without "SIG").
    void sendSignal(const QByteArray& name);
    // Closes the channel; `finished` follows.
    void close();

    void pause();
    void resume();
    // Joins the channel to the connected socket `descriptor` on the connection's I/O thread, both ways: the
    // channel's data (not its stderr) goes to the socket straight from libssh's buffer, without
    // `dataReceived`, and the socket's bytes go to the channel, without `write` and `bytesWritten`; nothing
    // is copied into or hops through this thread. Each side's readiness is the other's back-pressure: what
    // the socket does not take holds the SSH window back, and the socket is not read while the window is
    // closed. The server's end of data ends the socket's sending half once every byte before it went out
    // (`endOfData` follows); the end of the socket's stream ends the channel's input; a socket that breaks
    // finishes the channel. The channel takes a duplicate of the descriptor, closed when it finishes, and the
    // caller stops reading and writing the socket. Call it on a paused channel that has delivered nothing
    // yet, instead of `resume` (bytes given to `write` before go first): the channel resumes, for its other
    // events, once the I/O thread has taken over. Should the channel have ended already, its data comes as
    // `dataReceived` as usual.
    // `deliveredAtNs`, when set, is given the steady-clock time of every delivery to the socket.
    void relay(int descriptor, std::shared_ptr<std::atomic<qint64>> deliveredAtNs = {});
    bool isPaused() const { return _paused; }

    std::optional<int> exitStatus() const { return _exitStatus; }
    QByteArray exitSignal() const { return _exitSignal; }
    bool isFinished() const { return _finished; }

    SshConnection& connection() { return *_connection; }

    // Hands the waiting events of a channel to its SshChannel (UI thread; called by the I/O layer).
    static void _deliver(const std::shared_ptr<SshChannelCore>& core);

Q_SIGNALS:
    void dataReceived(const QByteArray& bytes, bool isStderr);
    void bytesWritten(qint64 count);
    // The server sends no more data on this channel (it may still read what we send).
    void endOfData();
    void finished();

private:
    void _drain();
    void _post(std::function<void(SshChannelCore&)> action);

    std::shared_ptr<SshConnection> _connection;
    std::shared_ptr<SshChannelCore> _core;
    bool _paused = true;
    bool _draining = false;
    bool _finished = false;
    std::optional<int> _exitStatus;
    QByteArray _exitSignal;
    struct Backlog;
    std::unique_ptr<Backlog> _backlog; // events taken from the core but not yet delivered (paused mid-way)
    std::unique_ptr<QTimer> _drainTimer;
};

} // namespace brisklane
