#pragma once

#include "models/enums.h"
#include "platform/wake_up.h"
#include "ssh/ssh_prompt.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h> // ssh_send_keepalive, which clients use too

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace brisklane {

class SshChannel;

// What one connection needs to reach and authenticate to a server. Secrets are UTF-8 bytes that the I/O
// thread wipes once authentication is over.
struct SshConnectOptions {
    QString hostName; // the saved host's name, for questions to the user
    QString host;
    int port = 22;
    QString username;
    AuthType authType = AuthType::password;
    std::optional<QByteArray> password; // none: no password is saved, and none is ever sent
    QByteArray privateKey;              // PEM or OpenSSH text; empty for none
    std::optional<QByteArray> passphrase;
    QByteArray
        certificate; // OpenSSH certificate line of privateKey ("type base64 [comment]"); empty for none
    std::optional<QString> pinnedFingerprint; // none: accept any key and report it for pinning
    int keepAliveSeconds = 10;                // 0: no keep-alive messages
    // Intervals the server may stay silent although it was asked something before the connection counts as
    // lost.
    int keepAliveCountMax = 3;
    std::chrono::milliseconds connectTimeout{15000};
    std::chrono::milliseconds handshakeTimeout{30000};
    // A connected stream to use instead of a TCP connection to host:port (the local end of a jump host's
    // channel); the loop owns it from construction. -1: connect over TCP.
    int socket = -1;
    // With `socket`: when the server's bytes last arrived (steady-clock nanoseconds), noted by the jump
    // host's relay; the silence check reads it instead of the kernel's TCP counters.
    std::shared_ptr<std::atomic<qint64>> receivedAtNs;
    // The agent's socket (for `agent` authentication, and for a server that asks for another key after a
    // first step), or why there is none.
    QString agentAddress;
    QString agentMissing;
    // Asks the user the keyboard-interactive questions that the saved credentials cannot answer; runs on the
    // UI thread. Unset: such a question fails the attempt.
    SshPromptAsker promptAsker;
};

// The state of one channel shared by its I/O thread and its SshChannel on the UI thread.
//
// Inbound: the I/O thread appends events (data, exit status, end) to `inbox` under `mutex`; the UI thread
// takes them. The I/O thread stops taking bytes from libssh while `inboxBytes` is at `inboxLimit`: libssh
// then keeps them and does not grow the channel window, so the server stops sending. Everything else
// (the libssh channel, the outbox) is touched by the I/O thread only.
//
// With a relay (a tunnel's local socket, `relayFd`), the channel's bytes skip the inbox and the outbox: the
// I/O thread sends the channel's data to the socket straight from libssh's buffer, and reads the socket into
// the channel as far as the channel's window allows. What the socket does not take stays in libssh
// (`stalled[0]`), which holds the window back as for a full inbox, and goes out when the socket is writable
// again; at most one read's remainder waits in `sinkPending`. The server's end of data becomes a shutdown of
// the socket's sending half once everything before it went out; the end of the socket's stream becomes the
// channel's end of data.
class SshIoLoop;

struct SshChannelCore : std::enable_shared_from_this<SshChannelCore> {
    // Bytes a channel may hold for a consumer that is not taking them, before the server is slowed.
    static constexpr qsizetype inboxLimit = 1 << 20;

    enum class EventKind { data, exitStatus, exitSignal, written, endOfData, finished };
    struct Event {
        EventKind kind;
        QByteArray bytes; // data, or the signal name
        bool isStderr = false;
        int value = 0; // exit status, or the count of bytes written
    };

    std::mutex mutex;
    std::deque<Event> inbox;
    qsizetype inboxBytes = 0;
    bool notifyPending = false;
    SshChannel* owner = nullptr; // UI thread only

    // Sets the libssh callbacks of `channel`, which feed the inbox (I/O thread).
    void installCallbacks(SshIoLoop& ioLoop);

    // I/O thread only.
    SshIoLoop* loop = nullptr;
    ssh_channel channel = nullptr;
    ssh_channel_callbacks_struct callbacks{};
    std::deque<QByteArray> outbox;
    qsizetype outboxOffset = 0; // bytes of outbox.front() already written
    bool eofRequested = false;
    bool eofSent = false;
    bool closeRequested = false;
    bool stalled[2] = {false, false}; // under `mutex`: libssh holds bytes of stdout / stderr not taken yet
    bool remoteClosed = false;
    bool eofPending = false;   // under `mutex`: the server's end of data waits behind bytes libssh holds
    bool eofDelivered = false; // under `mutex`
    bool finished = false;
    bool held = false; // new data the UI thread has not been told of yet: it waits for the end of the batch
    std::atomic<qint64> pendingWrite{0}; // bytes queued for writing, read by the UI thread

    // The relay (I/O thread only): our own duplicate of the local socket's descriptor, closed when the
    // channel ends.
    int relayFd = -1;
    std::shared_ptr<std::atomic<qint64>> deliveredAtNs; // noted at every byte given to the socket, if set
    QByteArray sinkPending;                             // read from libssh, not yet taken by the socket
    qsizetype sinkPendingOffset = 0;
    short relayEvents = 0;       // what the loop polls the socket for
    bool sinkWritable = false;   // the poll found it writable (or there is something to try at once)
    bool sourceReadable = false; // the poll found it readable
    bool sourceEnded = false;    // the local peer ended its stream
    bool relayFailed = false;    // the socket is broken: the channel ends
};

// The I/O thread of one SSH connection: every libssh call of the session runs here.
//
// The thread runs jobs posted by the UI thread (connect and authenticate, open channels, channel requests,
// SFTP requests) one at a time, and between jobs polls the session socket and a wake-up descriptor with
// ssh_event_dopoll, which dispatches incoming packets to the channel callbacks. The session stays in
// blocking mode, so a job may make blocking libssh calls (SFTP needs that); while such a call waits, libssh
// still dispatches packets of the other channels to their callbacks, which only append to channel inboxes.
// Writes never block on the remote window: the loop writes at most the window it has and keeps the rest.
//
// Results go back to the UI thread through `post`, which queues a function on the UI-thread `context`
// object; the SshConnection that owns the loop stops and joins the thread before it is destroyed.
class SshIoLoop {
public:
    using Job = std::function<void(ssh_session)>; // called with nullptr when the connection is gone

    // The name of every I/O thread (at most 15 characters, the kernel's limit).
    static constexpr const char* ioThreadName = "brisklane-ssh";

    // Time a single blocking libssh wait may take once the session is up (channel opens, SFTP replies).
    static constexpr long blockingTimeoutSeconds = 60;

    SshIoLoop(QObject* context, SshConnectOptions options);
    ~SshIoLoop(); // stops and joins the thread

    // Queues a job; it runs on the I/O thread after the jobs queued before it. Once the thread has ended the
    // job runs at once on the calling thread, with nullptr.
    void postJob(Job job);
    // Whether the caller is this loop's I/O thread. Until the thread ends, libssh objects of the session
    // (channels, SFTP sessions) may still be freed there, also after the connection is gone.
    bool onIoThread() const;
    // Queues a function on the UI thread (dropped when the context object is gone).
    void post(std::function<void()> function);

    // The connect-and-authenticate job (run as the first job). Throws Error or HostKeyMismatch; gives the
    // fingerprint text of the server's host key.
    QString handshake(const std::function<void()>& onTcpConnected);
    // Run on the I/O thread with true when the handshake starts waiting for the user's answers, and with
    // false when they came: the handshake time-out does not count the user's typing. Set before the
    // handshake.
    std::function<void(bool waiting)> onAskingUser;
    // Called on the UI thread when the handshake time-out has passed: breaks a blocking handshake by
    // shutting the socket down. The handshake then fails with the time-out text.
    void abortHandshake();

    // Adds a channel opened by a job to the loop's service list (I/O thread).
    void adopt(std::shared_ptr<SshChannelCore> core);
    // Joins the channel to `fd` (a connected socket, now owned by the channel) both ways (I/O thread, in a
    // job, before the UI thread has taken any of the channel's events). Data events still in the inbox go to
    // the socket first, and an end of data among them waits behind them; bytes queued with `write` go to the
    // channel before any read from the socket.
    void startRelay(SshChannelCore& core, int fd);
    // Wakes the loop so that it writes, drains or closes what the UI thread asked for (any thread).
    void wake();

    // Hands incoming channels of remote forwards to the UI thread (set before listening).
    std::function<void(std::shared_ptr<SshChannelCore>, int port, QString originator, int originatorPort)>
        onForwardedChannel;
    // Number of remote forwards listening: while non-zero the loop accepts forwarded channels.
    std::atomic<int> listeningForwards{0};

    // Set once the connection is over (server closed, network failure, keep-alive failure, close()).
    std::atomic<bool> closed{false};
    std::function<void()> onClosed; // run on the UI thread, once
    // Why the connection ended or is ending, for the errors of every call on it ("Connection to host lost:
    // ..."); a plain "is closed" text while no reason is known. Any thread.
    QString closeReason() const;
    // The reason, once the connection was found lost or cut; none before. Any thread.
    std::optional<QString> lostReason() const;

    // Ends the connection when the server has sent nothing for `keepAliveCountMax` keep-alive intervals
    // although it was asked something after it last spoke: a keep-alive, or the request a job waits on. The
    // I/O thread checks between jobs; a timer of the owner calls this (any thread) so that a job blocked on
    // a silent server is cut as well. The kernel's count of the socket's received data is the measure, so
    // the check needs no libssh call.
    void checkAlive();

    // Leaves no keep-alive answer pending in libssh's single global-request slot, so that the next global
    // request (a remote forward) gets its own answer. Blocks until the server answers (I/O thread, in a job).
    void settleKeepAlive(ssh_session session);

    // Makes the loop end the session and the thread (any thread).
    void requestStop();
    // Ends the connection as lost, for `why` ("Connection to host lost: why"); any thread.
    void cut(const QString& why);
    // Runs `hook` on the I/O thread when the thread ends, after the last job and before libssh frees the
    // session, so that objects made on the session (SFTP sessions) can be freed. Not run when the thread has
    // already ended. Any thread.
    void addEndHook(std::function<void()> hook);

private:
    void _run();
    void _service();
    void _serviceChannel(SshChannelCore& core);
    void _drainStalled(SshChannelCore& core);
    void _drainSink(SshChannelCore& core);
    void _readSource(SshChannelCore& core);
    void _watchRelay(SshChannelCore& core);
    void _closeRelay(SshChannelCore& core);
    void _finishChannel(SshChannelCore& core);
    void _markClosed();
    void _sendKeepAlive();
    void _setCloseReason(const QString& reason); // the first reason stays
    void _acceptForwards();
    // Puts the certificate of the options on the private key, so that the key signs in with it.
    void _attachCertificate(ssh_key key) const;
    void _authenticate(ssh_key key, const std::function<class Error(const QString&)>& fail);
    int _connectTcp(); // gives a connected socket or throws Error
    // Keyboard-interactive rounds: the saved credentials answer what they can, the user the rest.
    // `askedUser` is set when the user answered a question.
    // Takes the further steps a server asks for after a step that it accepted as "partial success".
    int _followPartialSuccess(int rc, ssh_key key, const std::function<class Error(const QString&)>& fail);
    int _keyboardInteractive(const std::function<class Error(const QString&)>& fail, bool& askedUser);
    // Puts questions to the user through the UI thread and waits for the answers (none: cancelled).
    std::optional<QStringList> _askUser(SshPromptRequest request,
                                        const std::function<class Error(const QString&)>& fail);
    int _pollTimeoutMs() const;
    // Whether the session's socket has bytes to read now (I/O thread).
    bool _socketReadable() const;
    // Tells the UI thread of the channels whose new data was held for the end of a batch (I/O thread).
    void _announceHeld();
    void _wipeSecrets();
    void _freeSession();

    QObject* _context; // outlives the loop: its owner joins the thread first
    SshConnectOptions _options;
    ssh_session _session = nullptr;
    ssh_event _event = nullptr;
    std::unique_ptr<platform::WakeUp> _wake; // made readable by `wake` from any thread

    std::mutex _socketMutex; // guards _socket against abortHandshake racing the end of the handshake
    int _socket = -1;
    bool _handshaking = false;
    std::atomic<bool> _inJob{false};
    // Steady-clock nanoseconds: when the current job started (0: none runs), when the last keep-alive went
    // out.
    std::atomic<qint64> _jobSinceNs{0};
    std::atomic<qint64> _keepAliveSentNs{0};
    mutable std::mutex _reasonMutex;
    std::optional<QString> _closeReason; // under _reasonMutex
    std::atomic<bool> _handshakeTimedOut{false};

    std::mutex _jobMutex;
    std::deque<Job> _jobs;
    bool _jobsClosed = false; // under _jobMutex: the thread has ended and takes no more jobs
    std::vector<std::function<void()>> _endHooks; // under _jobMutex
    std::atomic<bool> _wakePending{false};        // work was posted since the loop last looked
    std::atomic<bool> _stop{false};

    std::vector<std::shared_ptr<SshChannelCore>> _channels;
    // I/O thread: true while the loop's own poll reads the socket, so that data events of one stream are
    // announced once per batch; the channels whose announcement waits.
    bool _batching = false;
    std::vector<std::shared_ptr<SshChannelCore>> _held;
    friend struct SshChannelInbox;
    std::chrono::steady_clock::time_point _lastKeepAlive;
    std::chrono::steady_clock::time_point _lastAliveCheck;
    std::thread _thread;
};

} // namespace brisklane
