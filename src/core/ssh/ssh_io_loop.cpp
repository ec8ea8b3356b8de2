#include "ssh/ssh_io_loop.h"

#include "diagnostics/crash_log.h"
#include "error.h"
#include "platform/ssh_agent.h"
#include "ssh/fingerprint.h"
#include "ssh/host_key_mismatch.h"
#include "ssh/sign_in_refused.h"
#include "ssh/ssh_channel.h"

#include <QMetaObject>
#include <QPointer>

#include <openssl/crypto.h>

#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace brisklane {

namespace {

using Clock = std::chrono::steady_clock;

// Host-key algorithms offered, most preferred first. The server picks the first one of this list it has a key
// for, so the negotiated name is known for every key type (RSA keys use SHA-2 signatures; SHA-1 "ssh-rsa" is
// not offered).
constexpr const char* hostKeyAlgorithms = "ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,"
                                          "ecdsa-sha2-nistp256,rsa-sha2-512,rsa-sha2-256";

// The host-key algorithms in the order offered: the pinned key's algorithm first, so that a server with keys
// of several types shows the one that was pinned (the pin of an import from known_hosts may be of any type).
QByteArray hostKeyOrder(const std::optional<QString>& pinnedFingerprint) {
    const QList<QByteArray> all = QByteArray(hostKeyAlgorithms).split(',');
    if (!pinnedFingerprint)
        return hostKeyAlgorithms;
    const QByteArray pinned = pinnedFingerprint->section(QLatin1Char(':'), 0, 0).toLatin1();
    if (!all.contains(pinned))
        return hostKeyAlgorithms;
    QList<QByteArray> ordered{pinned};
    for (const QByteArray& algorithm : all)
        if (algorithm != pinned)
            ordered << algorithm;
    return ordered.join(',');
}

// Largest piece written to a channel in one call, so that one channel cannot hold the thread for long.
constexpr qsizetype writeSliceBytes = 256 * 1024;

// Data events of one stream are merged up to this size before the UI thread takes them.
constexpr qsizetype mergeBytes = 64 * 1024;

// While the loop reads a stream that keeps coming, the UI thread hears of a channel's new data once per batch
// rather than once per read: the batch is announced when the socket has nothing more to read at once, or when
// it reaches this size (well below the inbox limit, so that the consumer keeps getting data while the server
// keeps sending).
constexpr qsizetype announceBytes = 256 * 1024;

// libssh keeps the log callback per thread: during the handshake the I/O thread reads the negotiated
// algorithms from libssh's "Negotiated" line, which 0.11 logs at debug level and 0.10 at info level. Nothing
// is printed.
thread_local QString* negotiatedHostKey = nullptr;
#if LIBSSH_VERSION_INT >= SSH_VERSION_INT(0, 11, 0)
constexpr int negotiatedLogLevel = SSH_LOG_DEBUG;
#else
constexpr int negotiatedLogLevel = SSH_LOG_INFO;
#endif

void logCallback(int, const char*, const char* buffer, void*) {
    if (!negotiatedHostKey || !buffer)
        return;
    const char* line = std::strstr(buffer, "Negotiated ");
    if (!line)
        return;
    // "Negotiated kex,hostkey,cipher,..."
    const QList<QByteArray> fields = QByteArray(line + std::strlen("Negotiated ")).split(',');
    if (fields.size() > 1)
        *negotiatedHostKey = QString::fromLatin1(fields[1].trimmed());
}

QString sessionError(ssh_session session) {
    return QString::fromUtf8(ssh_get_error(session));
}

qint64 steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

} // namespace

// The inbox side of a channel core; defined here because the callbacks need the loop to post notifications.
struct SshChannelInbox {
    // Appends received bytes, to the last data event of the same stream while it is below `mergeBytes` (one
    // copy of the bytes, and one wake-up of the UI thread for many packets).
    static void pushData(SshIoLoop& loop, const std::shared_ptr<SshChannelCore>& core, const char* bytes,
                         qsizetype length, bool isStderr) {
        bool notify = false;
        qsizetype inboxBytes = 0;
        {
            std::lock_guard lock(core->mutex);
            core->inboxBytes += length;
            if (!core->inbox.empty() && core->inbox.back().kind == SshChannelCore::EventKind::data &&
                core->inbox.back().isStderr == isStderr &&
                core->inbox.back().bytes.size() + length <= mergeBytes) {
                core->inbox.back().bytes.append(bytes, length);
            } else {
                QByteArray piece;
                piece.reserve(std::max(length, mergeBytes));
                piece.append(bytes, length);
                core->inbox.push_back({SshChannelCore::EventKind::data, std::move(piece), isStderr, 0});
            }
            notify = !std::exchange(core->notifyPending, true);
            inboxBytes = core->inboxBytes;
        }
        if (notify)
            announce(loop, core, inboxBytes);
        else if (core->held && inboxBytes >= announceBytes) {
            core->held = false;
            notifyOwner(loop, core);
        }
    }

    // Tells the UI thread of a channel's first new event, at once or, while the loop batches reads of a
    // stream, once the batch is over (`SshIoLoop::_announceHeld`).
    static void announce(SshIoLoop& loop, const std::shared_ptr<SshChannelCore>& core, qsizetype inboxBytes) {
        if (loop._batching && inboxBytes < announceBytes) {
            if (!std::exchange(core->held, true))
                loop._held.push_back(core);
            return;
        }
        core->held = false;
        notifyOwner(loop, core);
    }

    // The server's end of data, once every byte before it was delivered: a sink's socket ends its sending
    // half, and the owner hears of it.
    static void pushEndOfData(SshIoLoop& loop, const std::shared_ptr<SshChannelCore>& core) {
        if (core->relayFd >= 0)
            ::shutdown(core->relayFd, SHUT_WR);
        push(loop, core, {SshChannelCore::EventKind::endOfData, {}, false, 0});
    }

    // Sends bytes to a channel's sink without waiting; gives how many the socket took. A broken socket marks
    // the sink failed and counts the bytes as taken (nobody can receive them any more).
    static qsizetype sendToSink(SshChannelCore& core, const char* bytes, qsizetype length) {
        const ssize_t sent = ::send(core.relayFd, bytes, size_t(length), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0 && core.deliveredAtNs)
            core.deliveredAtNs->store(steadyNs());
        if (sent >= 0)
            return sent;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return 0;
        core.relayFailed = true;
        return length;
    }

    static void notifyOwner(SshIoLoop& loop, const std::shared_ptr<SshChannelCore>& core) {
        std::weak_ptr<SshChannelCore> weak = core;
        loop.post([weak] {
            if (auto strong = weak.lock())
                SshChannel::_deliver(strong);
        });
    }

    static void push(SshIoLoop& loop, const std::shared_ptr<SshChannelCore>& core,
                     SshChannelCore::Event event) {
        bool notify = false;
        {
            std::lock_guard lock(core->mutex);
            if (event.kind == SshChannelCore::EventKind::data)
                core->inboxBytes += event.bytes.size();
            if (event.kind == SshChannelCore::EventKind::data && !core->inbox.empty() &&
                core->inbox.back().kind == SshChannelCore::EventKind::data &&
                core->inbox.back().isStderr == event.isStderr &&
                core->inbox.back().bytes.size() + event.bytes.size() <= mergeBytes) {
                core->inbox.back().bytes.append(event.bytes);
            } else {
                core->inbox.push_back(std::move(event));
            }
            if (!core->notifyPending) {
                core->notifyPending = true;
                notify = true;
            }
        }
        // Anything but data (an exit status, the end, bytes written) is told at once, with the data before
        // it.
        if (notify || std::exchange(core->held, false))
            notifyOwner(loop, core);
    }
};

namespace {

// Channel callbacks: they run on the I/O thread inside libssh, and only append to the inbox.
struct CoreCallbacks {
    static int data(ssh_session, ssh_channel, void* bytes, uint32_t length, int isStderr, void* user) {
        auto* self = static_cast<SshChannelCore*>(user);
        const int stream = isStderr ? 1 : 0;
        if (self->relayFd >= 0 && stream == 0)
            return sinkData(*self, static_cast<const char*>(bytes), length);
        qsizetype room;
        {
            std::lock_guard lock(self->mutex);
            room = SshChannelCore::inboxLimit - self->inboxBytes;
            if (room < qsizetype(length))
                self->stalled[stream] = true;
        }
        if (room <= 0)
            return 0;
        const qsizetype take = std::min<qsizetype>(room, length);
        SshChannelInbox::pushData(*self->loop, self->shared_from_this(), static_cast<const char*>(bytes),
                                  take, isStderr != 0);
        return int(take);
    }
    // Straight from libssh's buffer to the sink's socket. What the socket does not take stays in libssh until
    // the loop sees the socket writable (libssh holds the window back meanwhile); newer bytes wait behind it.
    static int sinkData(SshChannelCore& self, const char* bytes, uint32_t length) {
        if (self.relayFailed)
            return int(length);
        {
            std::lock_guard lock(self.mutex);
            if (self.stalled[0])
                return 0;
        }
        const qsizetype taken = SshChannelInbox::sendToSink(self, bytes, length);
        if (taken < qsizetype(length)) {
            std::lock_guard lock(self.mutex);
            self.stalled[0] = true;
        }
        return int(taken);
    }
    static void exitStatus(ssh_session, ssh_channel, int status, void* user) {
        auto* self = static_cast<SshChannelCore*>(user);
        SshChannelInbox::push(*self->loop, self->shared_from_this(),
                              {SshChannelCore::EventKind::exitStatus, {}, false, status});
    }
    static void exitSignal(ssh_session, ssh_channel, const char* signal, int, const char*, const char*,
                           void* user) {
        auto* self = static_cast<SshChannelCore*>(user);
        SshChannelInbox::push(
            *self->loop, self->shared_from_this(),
            {SshChannelCore::EventKind::exitSignal, QByteArray(signal ? signal : ""), false, 0});
    }
    // The server will send no more data. Bytes that libssh still holds for a full inbox come first.
    static void eof(ssh_session, ssh_channel, void* user) {
        auto* self = static_cast<SshChannelCore*>(user);
        {
            std::lock_guard lock(self->mutex);
            if (self->stalled[0] || self->stalled[1]) {
                self->eofPending = true;
                return;
            }
            if (self->eofDelivered)
                return;
            self->eofDelivered = true;
        }
        SshChannelInbox::pushEndOfData(*self->loop, self->shared_from_this());
    }
    static void close(ssh_session, ssh_channel, void* user) {
        static_cast<SshChannelCore*>(user)->remoteClosed = true;
    }
};

} // namespace

void SshChannelCore::installCallbacks(SshIoLoop& ioLoop) {
    loop = &ioLoop;
    std::memset(&callbacks, 0, sizeof callbacks);
    callbacks.userdata = this;
    callbacks.channel_data_function = &CoreCallbacks::data;
    callbacks.channel_exit_status_function = &CoreCallbacks::exitStatus;
    callbacks.channel_exit_signal_function = &CoreCallbacks::exitSignal;
    callbacks.channel_close_function = &CoreCallbacks::close;
    callbacks.channel_eof_function = &CoreCallbacks::eof;
    ssh_callbacks_init(&callbacks);
    ssh_set_channel_callbacks(channel, &callbacks);
}

SshIoLoop::SshIoLoop(QObject* context, SshConnectOptions options)
    : _context(context)
    , _options(std::move(options)) {
    try {
        _wake = std::make_unique<platform::WakeUp>();
    } catch (const std::system_error& e) {
        throw Error(QStringLiteral("Could not create the wake-up descriptor of an SSH connection: ") +
                    QString::fromLocal8Bit(e.what()));
    }
    _thread = std::thread([this] { _run(); });
}

SshIoLoop::~SshIoLoop() {
    requestStop();
    if (_thread.joinable())
        _thread.join();
    _wake.reset();
    if (_options.socket >= 0)
        ::close(_options.socket); // never handed to a session
    _wipeSecrets();
}

void SshIoLoop::postJob(Job job) {
    {
        std::lock_guard lock(_jobMutex);
        if (!_jobsClosed) {
            _jobs.push_back(std::move(job));
            job = nullptr;
        }
    }
    if (job) {
        // The thread has ended: the job learns it here, so that whoever waits on it is not left waiting.
        job(nullptr);
        return;
    }
    wake();
}

void SshIoLoop::addEndHook(std::function<void()> hook) {
    std::lock_guard lock(_jobMutex);
    if (!_jobsClosed)
        _endHooks.push_back(std::move(hook));
}

bool SshIoLoop::onIoThread() const {
    return std::this_thread::get_id() == _thread.get_id();
}

void SshIoLoop::post(std::function<void()> function) {
    QMetaObject::invokeMethod(_context, std::move(function), Qt::QueuedConnection);
}

void SshIoLoop::wake() {
    _wakePending.store(true);
    _wake->signal();
}

void SshIoLoop::requestStop() {
    _setCloseReason(QStringLiteral("The SSH connection to ") + _options.host + QStringLiteral(" was closed"));
    _stop = true;
    wake();
    // A blocking call (a handshake waiting on a silent server, an SFTP request) would keep the thread: cut
    // the socket so that it returns at once.
    std::lock_guard lock(_socketMutex);
    if (_socket >= 0 && (_handshaking || _inJob))
        ::shutdown(_socket, SHUT_RDWR);
}

void SshIoLoop::cut(const QString& why) {
    _setCloseReason(QStringLiteral("Connection to ") + _options.host + QStringLiteral(" lost: ") + why);
    _stop = true;
    wake();
    std::lock_guard lock(_socketMutex);
    if (_socket >= 0)
        ::shutdown(_socket, SHUT_RDWR);
}

void SshIoLoop::abortHandshake() {
    std::lock_guard lock(_socketMutex);
    if (!_handshaking)
        return;
    _handshakeTimedOut = true;
    if (_socket >= 0)
        ::shutdown(_socket, SHUT_RDWR);
}

void SshIoLoop::adopt(std::shared_ptr<SshChannelCore> core) {
    // Bytes that arrived before the callbacks were set wait in libssh's buffers: read them on the next turn.
    core->stalled[0] = core->stalled[1] = true;
    _channels.push_back(std::move(core));
}

void SshIoLoop::startRelay(SshChannelCore& core, int fd) {
    core.relayFd = fd;
    core.sourceReadable = true; // tried at once
    core.sinkWritable = true;   // the next turn sends what waits
    std::lock_guard lock(core.mutex);
    for (auto event = core.inbox.begin(); event != core.inbox.end();) {
        if (event->kind == SshChannelCore::EventKind::data && !event->isStderr) {
            core.sinkPending.append(event->bytes);
            core.inboxBytes -= event->bytes.size();
            event = core.inbox.erase(event);
        } else if (event->kind == SshChannelCore::EventKind::endOfData) {
            // Delivered again once the bytes before it have gone to the socket.
            core.eofDelivered = false;
            core.eofPending = true;
            event = core.inbox.erase(event);
        } else {
            ++event;
        }
    }
    if (!core.sinkPending.isEmpty() || core.eofPending)
        core.stalled[0] = true;
}

void SshIoLoop::_run() {
    // A name that tools (top -H, the benchmarks' CPU accounting) can find the thread by.
    ::pthread_setname_np(::pthread_self(), ioThreadName);
    while (!_stop) {
        _wakePending.store(false);
        std::deque<Job> jobs;
        {
            std::lock_guard lock(_jobMutex);
            jobs.swap(_jobs);
        }
        for (Job& job : jobs) {
            _inJob = true;
            _jobSinceNs = steadyNs();
            job(closed ? nullptr : _session);
            _jobSinceNs = 0;
            _inJob = false;
        }
        if (_stop)
            break;

        if (_event && !closed) {
            _batching = true;
            _service();
            // New data is announced to the UI thread when the socket has no more to read at once; while it
            // has, the next poll returns at once and adds to the batch.
            if (!_held.empty() && !_socketReadable())
                _announceHeld();
            // A blocking libssh call inside a job polls the same event context and may have drained the
            // wake-up descriptor of work posted meanwhile: do not sleep on it then.
            const int rc =
                ssh_event_dopoll(_event, _wakePending.load() || !_held.empty() ? 0 : _pollTimeoutMs());
            _batching = false;
            if (_stop || closed)
                _announceHeld();
            if (rc == SSH_ERROR || !ssh_is_connected(_session) ||
                (ssh_get_status(_session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0) {
                const QString error = sessionError(_session);
                _setCloseReason(QStringLiteral("Connection to ") + _options.host + QStringLiteral(" lost: ") +
                                (error.isEmpty() ? QStringLiteral("the server closed it") : error));
                _markClosed();
            }
        } else {
            _wake->wait(1000);
            _wake->drain();
        }
    }

    // Jobs still queued learn that the connection is gone, also those their failures post; from then on
    // postJob answers new jobs itself. Channels end.
    for (;;) {
        std::deque<Job> jobs;
        {
            std::lock_guard lock(_jobMutex);
            jobs.swap(_jobs);
            if (jobs.empty()) {
                _jobsClosed = true;
                break;
            }
        }
        for (Job& job : jobs)
            job(nullptr);
    }
    _markClosed();
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard lock(_jobMutex);
        hooks.swap(_endHooks);
    }
    for (auto& hook : hooks)
        hook();
    if (_event) {
        ssh_event_remove_fd(_event, _wake->descriptor());
        ssh_event_remove_session(_event, _session);
        ssh_event_free(_event);
        _event = nullptr;
    }
    _freeSession();
}

bool SshIoLoop::_socketReadable() const {
    if (_socket < 0)
        return false;
    pollfd socket{_socket, POLLIN, 0};
    return ::poll(&socket, 1, 0) == 1 && (socket.revents & POLLIN) != 0;
}

void SshIoLoop::_announceHeld() {
    std::vector<std::shared_ptr<SshChannelCore>> held;
    held.swap(_held);
    for (const auto& core : held) {
        if (std::exchange(core->held, false))
            SshChannelInbox::notifyOwner(*this, core);
    }
}

int SshIoLoop::_pollTimeoutMs() const {
    if (_options.keepAliveSeconds <= 0)
        return 1000;
    const auto next = _lastKeepAlive + std::chrono::seconds(_options.keepAliveSeconds);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
    return int(std::clamp<long long>(left, 0, 1000));
}

void SshIoLoop::_service() {
    for (auto& core : _channels)
        _serviceChannel(*core);
    std::erase_if(_channels, [](const auto& core) { return core->finished; });

    if (listeningForwards > 0)
        _acceptForwards();

    // A few times a second is enough to see intervals of seconds, and keeps a busy stream from paying for it.
    if (Clock::now() - _lastAliveCheck >= std::chrono::milliseconds(250)) {
        _lastAliveCheck = Clock::now();
        checkAlive();
    }
    if (_options.keepAliveSeconds > 0 && !_stop &&
        Clock::now() - _lastKeepAlive >= std::chrono::seconds(_options.keepAliveSeconds)) {
        _lastKeepAlive = Clock::now();
        _sendKeepAlive();
    }
}

void SshIoLoop::_sendKeepAlive() {
    // libssh's keep-alive is a global request that wants an answer, and in blocking mode it would wait here
    // for that answer: up to the session time-out when the server has stopped, with every channel and job
    // stuck behind it. Sent without blocking, the answer is read by the poll like any other packet and stays
    // in libssh's one global-request slot until the next call takes it out, which then sends nothing. So
    // the call is made twice: the second sends when the first only took the previous answer, and neither
    // sends while a request is still unanswered.
    _keepAliveSentNs = steadyNs();
    ssh_set_blocking(_session, 0);
    ssh_send_keepalive(_session);
    ssh_send_keepalive(_session);
    ssh_set_blocking(_session, 1);
}

void SshIoLoop::settleKeepAlive(ssh_session session) {
    // In blocking mode the call waits for the answer pending in the slot, or sends a keep-alive and waits for
    // its answer; either way the slot is empty afterwards.
    _keepAliveSentNs = steadyNs();
    ssh_send_keepalive(session);
}

void SshIoLoop::checkAlive() {
    if (_options.keepAliveSeconds <= 0 || closed)
        return;
    const qint64 windowNs =
        qint64(_options.keepAliveSeconds) * std::max(1, _options.keepAliveCountMax) * 1'000'000'000;
    std::lock_guard lock(_socketMutex);
    if (_socket < 0 || _handshaking || _stop)
        return;
    qint64 silenceNs = 0;
    if (_options.receivedAtNs) {
        // Behind a jump host the socket is local: the jump host's relay notes when the server's bytes came.
        silenceNs = std::max<qint64>(0, steadyNs() - _options.receivedAtNs->load());
    } else {
        tcp_info info{};
        socklen_t length = sizeof info;
        if (::getsockopt(_socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
            return;
        silenceNs = qint64(info.tcpi_last_data_recv) * 1'000'000;
    }
    if (silenceNs < windowNs)
        return;
    // Silence alone is no fault (keep-alives stop while a job runs); silence after a question is.
    const qint64 asked = std::max(_keepAliveSentNs.load(), _jobSinceNs.load());
    if (asked == 0 || asked < steadyNs() - silenceNs)
        return;
    _setCloseReason(QStringLiteral("Connection to ") + _options.host +
                    QStringLiteral(" lost: the server has not answered for ") +
                    QString::number(silenceNs / 1'000'000'000) + QStringLiteral(" seconds"));
    // Cutting the socket ends a blocked libssh call at once; the thread then ends the connection.
    _stop = true;
    ::shutdown(_socket, SHUT_RDWR);
    wake();
}

QString SshIoLoop::closeReason() const {
    if (auto reason = lostReason())
        return *reason;
    return QStringLiteral("The SSH connection to ") + _options.host + QStringLiteral(" is closed");
}

std::optional<QString> SshIoLoop::lostReason() const {
    std::lock_guard lock(_reasonMutex);
    return _closeReason;
}

void SshIoLoop::_setCloseReason(const QString& reason) {
    std::lock_guard lock(_reasonMutex);
    if (!_closeReason)
        _closeReason = reason;
}

void SshIoLoop::_serviceChannel(SshChannelCore& core) {
    if (core.finished)
        return;
    if (core.closeRequested) {
        _finishChannel(core);
        return;
    }

    // Write what the remote window allows; the rest waits for a window adjust.
    while (!core.outbox.empty()) {
        const uint32_t window = ssh_channel_window_size(core.channel);
        if (window == 0)
            break;
        const QByteArray& front = core.outbox.front();
        const qsizetype length =
            std::min<qsizetype>({front.size() - core.outboxOffset, qsizetype(window), writeSliceBytes});
        const int written =
            ssh_channel_write(core.channel, front.constData() + core.outboxOffset, uint32_t(length));
        if (written < 0) {
            core.outbox.clear();
            core.pendingWrite = 0;
            core.closeRequested = true;
            _finishChannel(core);
            return;
        }
        core.outboxOffset += written;
        core.pendingWrite -= written;
        if (core.outboxOffset >= front.size()) {
            core.outbox.pop_front();
            core.outboxOffset = 0;
        }
        SshChannelInbox::push(*this, core.shared_from_this(),
                              {SshChannelCore::EventKind::written, {}, false, written});
    }
    if (core.outbox.empty() && core.eofRequested && !core.eofSent) {
        core.eofSent = true;
        ssh_channel_send_eof(core.channel);
    }

    if (core.relayFd >= 0) {
        _drainSink(core);
        if (!core.relayFailed)
            _readSource(core);
        if (core.relayFailed) {
            // The local peer is gone: nothing more can be delivered.
            _finishChannel(core);
            return;
        }
        if (core.outbox.empty() && core.eofRequested && !core.eofSent) {
            core.eofSent = true;
            ssh_channel_send_eof(core.channel);
        }
        _watchRelay(core);
    }
    _drainStalled(core);

    bool stalled;
    {
        std::lock_guard lock(core.mutex);
        stalled = core.stalled[0] || core.stalled[1];
    }
    if (!stalled && (core.remoteClosed || ssh_channel_is_closed(core.channel)))
        _finishChannel(core);
}

void SshIoLoop::_drainSink(SshChannelCore& core) {
    bool stalled;
    {
        std::lock_guard lock(core.mutex);
        stalled = core.stalled[0];
    }
    // Tried when the poll found the socket writable; a stream that has just stalled waits for that first.
    if (stalled && core.sinkWritable) {
        core.sinkWritable = false;
        char buffer[64 * 1024];
        for (;;) {
            if (core.sinkPendingOffset < core.sinkPending.size()) {
                const qsizetype left = core.sinkPending.size() - core.sinkPendingOffset;
                const qsizetype taken = SshChannelInbox::sendToSink(
                    core, core.sinkPending.constData() + core.sinkPendingOffset, left);
                if (core.relayFailed)
                    return;
                core.sinkPendingOffset += taken;
                if (taken < left)
                    break;
                core.sinkPending.clear();
                core.sinkPendingOffset = 0;
            }
            // Bytes that libssh held while the socket was full. Reading may dispatch newer packets to the
            // data callback, which leaves them in libssh behind these while the stream is stalled.
            const int got =
                core.channel ? ssh_channel_read_nonblocking(core.channel, buffer, sizeof buffer, 0) : 0;
            if (got <= 0) {
                std::lock_guard lock(core.mutex);
                core.stalled[0] = false;
                break;
            }
            const qsizetype taken = SshChannelInbox::sendToSink(core, buffer, got);
            if (core.relayFailed)
                return;
            if (taken < got) {
                core.sinkPending = QByteArray(buffer + taken, got - taken);
                core.sinkPendingOffset = 0;
                break;
            }
        }
    }
}

void SshIoLoop::_readSource(SshChannelCore& core) {
    // Bytes queued with `write` go first; nothing is read after the end of the socket's stream.
    if (!core.sourceReadable || core.sourceEnded || core.eofRequested || !core.outbox.empty())
        return;
    char buffer[64 * 1024];
    // A bounded amount per turn, so that one busy socket does not hold the connection's other channels.
    qsizetype budget = 256 * 1024;
    while (budget > 0) {
        const uint32_t window = ssh_channel_window_size(core.channel);
        if (window == 0)
            return; // read again once the server has opened the window
        const size_t want =
            size_t(std::min<qsizetype>({qsizetype(sizeof buffer), qsizetype(window), budget}));
        const ssize_t got = ::recv(core.relayFd, buffer, want, MSG_DONTWAIT);
        if (got > 0) {
            // Within the window, so the write does not wait for the server.
            if (ssh_channel_write(core.channel, buffer, uint32_t(got)) != int(got)) {
                core.relayFailed = true;
                return;
            }
            budget -= got;
            continue;
        }
        if (got == 0) {
            // The local peer has finished sending: the channel's input ends, its answer still comes.
            core.sourceEnded = true;
            core.eofRequested = true;
            return;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            core.relayFailed = true;
        core.sourceReadable = false;
        return;
    }
}

void SshIoLoop::_watchRelay(SshChannelCore& core) {
    // Writability while bytes wait for the socket; readability while the channel takes more.
    short events = 0;
    {
        std::lock_guard lock(core.mutex);
        if (core.stalled[0])
            events |= POLLOUT;
    }
    if (!core.sourceEnded && !core.eofRequested && core.outbox.empty() &&
        ssh_channel_window_size(core.channel) > 0)
        events |= POLLIN;
    if (events == core.relayEvents)
        return;
    if (core.relayEvents != 0)
        ssh_event_remove_fd(_event, core.relayFd);
    if (events != 0)
        ssh_event_add_fd(
            _event, core.relayFd, events,
            [](socket_t, int revents, void* user) {
                auto* self = static_cast<SshChannelCore*>(user);
                // An error or hang-up is found by the next send or read.
                if (revents & (POLLOUT | POLLERR | POLLHUP))
                    self->sinkWritable = true;
                if (revents & (POLLIN | POLLERR | POLLHUP))
                    self->sourceReadable = true;
                return 0;
            },
            &core);
    core.relayEvents = events;
}

void SshIoLoop::_closeRelay(SshChannelCore& core) {
    if (core.relayFd < 0)
        return;
    if (core.relayEvents != 0 && _event)
        ssh_event_remove_fd(_event, core.relayFd);
    core.relayEvents = 0;
    ::close(core.relayFd);
    core.relayFd = -1;
    core.sinkPending.clear();
}

void SshIoLoop::_drainStalled(SshChannelCore& core) {
    char buffer[64 * 1024];
    for (int stream = core.relayFd >= 0 ? 1 : 0; stream < 2; ++stream) {
        for (;;) {
            qsizetype room;
            {
                std::lock_guard lock(core.mutex);
                if (!core.stalled[stream])
                    break;
                room = SshChannelCore::inboxLimit - core.inboxBytes;
            }
            if (room <= 0)
                break;
            const int got = ssh_channel_read_nonblocking(
                core.channel, buffer, uint32_t(std::min<qsizetype>(room, sizeof buffer)), stream);
            if (got <= 0) {
                std::lock_guard lock(core.mutex);
                core.stalled[stream] = false;
                break;
            }
            SshChannelInbox::pushData(*this, core.shared_from_this(), buffer, got, stream == 1);
        }
    }
    // An end of data held back behind stalled bytes, or one that came before the callbacks were set.
    bool endNow = false;
    {
        std::lock_guard lock(core.mutex);
        if (!core.eofDelivered && !core.stalled[0] && !core.stalled[1] &&
            (core.eofPending || (core.channel && ssh_channel_is_eof(core.channel)))) {
            core.eofPending = false;
            core.eofDelivered = true;
            endNow = true;
        }
    }
    if (endNow)
        SshChannelInbox::pushEndOfData(*this, core.shared_from_this());
}

void SshIoLoop::_finishChannel(SshChannelCore& core) {
    if (core.finished)
        return;
    core.finished = true;
    _closeRelay(core);
    if (core.channel) {
        ssh_remove_channel_callbacks(core.channel, &core.callbacks);
        if (!ssh_channel_is_closed(core.channel))
            ssh_channel_close(core.channel);
        ssh_channel_free(core.channel);
        core.channel = nullptr;
    }
    SshChannelInbox::push(*this, core.shared_from_this(),
                          {SshChannelCore::EventKind::finished, {}, false, 0});
}

void SshIoLoop::_markClosed() {
    if (closed.exchange(true))
        return;
    for (auto& core : _channels) {
        if (core->channel) {
            ssh_remove_channel_callbacks(core->channel, &core->callbacks);
            ssh_channel_free(core->channel);
            core->channel = nullptr;
        }
        _finishChannel(*core);
    }
    _channels.clear();
    if (onClosed)
        post(onClosed);
}

void SshIoLoop::_acceptForwards() {
    for (;;) {
        int port = 0;
        int originatorPort = 0;
        char* originator = nullptr;
        ssh_channel channel = ssh_channel_open_forward_port(_session, 0, &port, &originator, &originatorPort);
        if (!channel)
            return;
        const QString origin = QString::fromUtf8(originator ? originator : "");
        ssh_string_free_char(originator);
        auto core = std::make_shared<SshChannelCore>();
        core->channel = channel;
        core->installCallbacks(*this);
        adopt(core);
        if (onForwardedChannel)
            post([handler = onForwardedChannel, core, port, origin, originatorPort] {
                handler(core, port, origin, originatorPort);
            });
        else
            core->closeRequested = true;
    }
}

int SshIoLoop::_connectTcp() {
    const QString where = _options.host + QLatin1Char(':') + QString::number(_options.port);
    const QByteArray host = _options.host.toUtf8();
    const QByteArray port = QByteArray::number(_options.port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(host.constData(), port.constData(), &hints, &found); rc != 0)
        throw Error(QStringLiteral("Could not resolve ") + _options.host + QStringLiteral(": ") +
                    QString::fromLocal8Bit(::gai_strerror(rc)));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(found, &::freeaddrinfo);

    const auto deadline = Clock::now() + _options.connectTimeout;
    QString failure;
    for (addrinfo* address = found; address; address = address->ai_next) {
        const int fd = ::socket(address->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            failure = QString::fromLocal8Bit(std::strerror(errno));
            continue;
        }
        int error = 0;
        if (::connect(fd, address->ai_addr, address->ai_addrlen) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                error = ETIMEDOUT;
                // Wait in slices so that a stop request is seen.
                while (!_stop && Clock::now() < deadline) {
                    const auto left =
                        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                    pollfd wait{fd, POLLOUT, 0};
                    const int ready = ::poll(&wait, 1, int(std::min<long long>(left.count() + 1, 200)));
                    if (ready > 0) {
                        socklen_t length = sizeof error;
                        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
                        break;
                    }
                }
            }
        }
        if (error == 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return fd;
        }
        ::close(fd);
        if (error == ETIMEDOUT) {
            const auto seconds =
                std::chrono::duration_cast<std::chrono::seconds>(_options.connectTimeout).count();
            throw Error(QStringLiteral("Could not connect to ") + where +
                        QStringLiteral(": timed out after ") + QString::number(seconds) +
                        QStringLiteral(" seconds"));
        }
        failure = QString::fromLocal8Bit(std::strerror(error));
    }
    throw Error(QStringLiteral("Could not connect to ") + where + QStringLiteral(": ") + failure);
}

QString SshIoLoop::handshake(const std::function<void()>& onTcpConnected) {
    auto fail = [this](const QString& text) -> Error {
        if (_handshakeTimedOut) {
            const auto seconds =
                std::chrono::duration_cast<std::chrono::seconds>(_options.handshakeTimeout).count();
            return Error(_options.host + QStringLiteral(" did not finish the SSH handshake in ") +
                         QString::number(seconds) + QStringLiteral(" seconds"));
        }
        return Error(text);
    };

    try {
        // The key is read first: a wrong passphrase fails without touching the server.
        ssh_key key = nullptr;
        if (_options.authType == AuthType::publicKey && !_options.privateKey.isEmpty()) {
            const int rc = ssh_pki_import_privkey_base64(
                _options.privateKey.constData(),
                _options.passphrase ? _options.passphrase->constData() : nullptr, nullptr, nullptr, &key);
            if (rc != SSH_OK)
                throw SignInRefused(
                    QStringLiteral("Could not read the private key: the passphrase is wrong or the key "
                                   "format is not supported"));
        }
        std::unique_ptr<std::remove_pointer_t<ssh_key>, decltype(&ssh_key_free)> keyGuard(key, &ssh_key_free);
        if (key && !_options.certificate.isEmpty())
            _attachCertificate(key);

        const int fd = _options.socket >= 0 ? std::exchange(_options.socket, -1) : _connectTcp();
        {
            std::lock_guard lock(_socketMutex);
            _socket = fd;
            _handshaking = true;
        }
        onTcpConnected();

        // libssh initialises itself when loaded as a shared library, but not when linked statically (as some
        // package managers build it); ssh_init counts its callers, so this one call per process is right in
        // both cases.
        static const int libsshReady = ssh_init();
        _session = libsshReady == SSH_OK ? ssh_new() : nullptr;
        if (!_session) {
            std::lock_guard lock(_socketMutex);
            ::close(_socket);
            _socket = -1;
            throw Error(QStringLiteral("Could not create an SSH session"));
        }
        socket_t socket = fd;
        const QByteArray host = _options.host.toUtf8();
        const QByteArray user = _options.username.toUtf8();
        const unsigned int port = unsigned(_options.port);
        const int off = 0;
        const int on = 1;
        const long handshakeSeconds =
            long(std::chrono::duration_cast<std::chrono::seconds>(_options.handshakeTimeout).count()) + 5;
        ssh_options_set(_session, SSH_OPTIONS_FD, &socket);
        ssh_options_set(_session, SSH_OPTIONS_HOST, host.constData());
        ssh_options_set(_session, SSH_OPTIONS_PORT, &port);
        ssh_options_set(_session, SSH_OPTIONS_USER, user.constData());
        ssh_options_set(_session, SSH_OPTIONS_PROCESS_CONFIG, &off);
        ssh_options_set(_session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
        ssh_options_set(_session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
        const QByteArray hostKeys = hostKeyOrder(_options.pinnedFingerprint);
        ssh_options_set(_session, SSH_OPTIONS_HOSTKEYS, hostKeys.constData());
        ssh_options_set(_session, SSH_OPTIONS_NODELAY, &on);
        ssh_options_set(_session, SSH_OPTIONS_TIMEOUT, &handshakeSeconds);
        const QByteArray agent = _options.agentAddress.toLocal8Bit();
        if (!agent.isEmpty())
            ssh_options_set(_session, SSH_OPTIONS_IDENTITY_AGENT, agent.constData());

        QString negotiated;
        negotiatedHostKey = &negotiated;
        ssh_set_log_callback(&logCallback);
        ssh_set_log_level(negotiatedLogLevel);
        const int connected = ssh_connect(_session);
        ssh_set_log_level(SSH_LOG_NOLOG);
        ssh_set_log_callback(nullptr);
        negotiatedHostKey = nullptr;
        if (connected != SSH_OK)
            throw fail(QStringLiteral("SSH connection to ") + _options.host + QStringLiteral(" failed: ") +
                       sessionError(_session));

        // The host key is checked before any authentication request goes out.
        ssh_key serverKey = nullptr;
        if (ssh_get_server_publickey(_session, &serverKey) != SSH_OK)
            throw fail(QStringLiteral("The server sent no host key"));
        std::unique_ptr<std::remove_pointer_t<ssh_key>, decltype(&ssh_key_free)> serverKeyGuard(
            serverKey, &ssh_key_free);
        unsigned char* hash = nullptr;
        size_t hashLength = 0;
        if (ssh_get_publickey_hash(serverKey, SSH_PUBLICKEY_HASH_SHA256, &hash, &hashLength) != 0)
            throw fail(QStringLiteral("Could not hash the server's host key"));
        const QByteArray digest(reinterpret_cast<const char*>(hash), qsizetype(hashLength));
        ssh_clean_pubkey_hash(&hash);
        if (negotiated.isEmpty())
            negotiated = QString::fromLatin1(ssh_key_type_to_char(ssh_key_type(serverKey)));
        const QString fingerprint = fingerprintText(negotiated, digest);
        if (_options.pinnedFingerprint && *_options.pinnedFingerprint != fingerprint)
            throw HostKeyMismatch(*_options.pinnedFingerprint, fingerprint);

        try {
            _authenticate(key, fail);
        } catch (const Error& error) {
            // A refusal while the connection stays up is final; a connection that went or a time-out is not.
            if (_handshakeTimedOut || !ssh_is_connected(_session))
                throw;
            throw SignInRefused(error.message());
        }
        _wipeSecrets();

        {
            std::lock_guard lock(_socketMutex);
            _handshaking = false;
        }
        if (_handshakeTimedOut)
            throw fail({});

        const long blockingSeconds = blockingTimeoutSeconds;
        ssh_options_set(_session, SSH_OPTIONS_TIMEOUT, &blockingSeconds);
        _event = ssh_event_new();
        ssh_event_add_session(_event, _session);
        ssh_event_add_fd(
            _event, _wake->descriptor(), POLLIN,
            [](socket_t, int, void* loop) {
                static_cast<SshIoLoop*>(loop)->_wake->drain();
                return 0;
            },
            this);
        _lastKeepAlive = Clock::now();
        return fingerprint;
    } catch (...) {
        _wipeSecrets();
        {
            std::lock_guard lock(_socketMutex);
            _handshaking = false;
        }
        closed = true;
        _stop = true;
        throw;
    }
}

void SshIoLoop::_attachCertificate(ssh_key key) const {
    // "ssh-ed25519-cert-v01@openssh.com AAAA... comment", as ssh-keygen -s writes it.
    const QList<QByteArray> fields = _options.certificate.simplified().split(' ');
    const bool named = fields.size() >= 2 && fields[0].endsWith("-cert-v01@openssh.com");
    const enum ssh_keytypes_e type =
        named ? ssh_key_type_from_name(fields[0].constData()) : SSH_KEYTYPE_UNKNOWN;
    ssh_key certificate = nullptr;
    if (type == SSH_KEYTYPE_UNKNOWN ||
        ssh_pki_import_cert_base64(fields[1].constData(), type, &certificate) != SSH_OK)
        throw SignInRefused(
            QStringLiteral("Could not read the certificate: it is not an OpenSSH certificate"));
    std::unique_ptr<std::remove_pointer_t<ssh_key>, decltype(&ssh_key_free)> guard(certificate,
                                                                                   &ssh_key_free);
    if (ssh_pki_copy_cert_to_privkey(certificate, key) != SSH_OK)
        throw SignInRefused(QStringLiteral("The certificate is not one of the private key"));
}

void SshIoLoop::_authenticate(ssh_key key, const std::function<Error(const QString&)>& fail) {
    int rc = SSH_AUTH_DENIED;
    auto password = [&] { return ssh_userauth_password(_session, nullptr, _options.password->constData()); };
    // Without a saved password none is sent, not even an empty one: the server may still let the user in
    // without one, and otherwise the error says what is missing.
    auto noPassword = [&] {
        return fail(QStringLiteral("No password is saved for ") + _options.username + QLatin1Char('@') +
                    _options.host);
    };

    switch (_options.authType) {
    case AuthType::password:
        rc = _options.password ? password() : ssh_userauth_none(_session, nullptr);
        if (rc == SSH_AUTH_DENIED && !_options.password)
            throw noPassword();
        break;
    case AuthType::keyboardInteractive: {
        bool askedUser = false;
        rc = _keyboardInteractive(fail, askedUser);
        // The same password is offered to a server that takes passwords but not keyboard-interactive.
        if (rc == SSH_AUTH_DENIED && _options.password && !askedUser &&
            (ssh_userauth_list(_session, nullptr) & SSH_AUTH_METHOD_PASSWORD))
            rc = password();
        if (rc == SSH_AUTH_DENIED && askedUser)
            throw fail(_options.host + QStringLiteral(" refused the answers given for ") + _options.username);
        if (rc == SSH_AUTH_DENIED && !_options.password)
            throw noPassword();
        break;
    }
    case AuthType::publicKey:
        rc = key ? ssh_userauth_publickey(_session, nullptr, key) : ssh_userauth_none(_session, nullptr);
        break;
    case AuthType::agent: {
        if (_options.agentAddress.isEmpty())
            throw fail(_options.agentMissing.isEmpty() ? QStringLiteral("No SSH agent is running")
                                                       : _options.agentMissing);
        // Asked first, so that an agent that cannot be reached or holds no key says so instead of a bare
        // refusal by the server.
        const int keys = platform::sshAgentKeyCount(_options.agentAddress);
        if (keys == 0)
            throw fail(QStringLiteral("The SSH agent at ") + _options.agentAddress +
                       QStringLiteral(" holds no keys: add one with ssh-add"));
        rc = ssh_userauth_agent(_session, nullptr);
        if (rc == SSH_AUTH_DENIED)
            throw fail(QStringLiteral("The server accepted none of the ") + QString::number(keys) +
                       (keys == 1 ? QStringLiteral(" key") : QStringLiteral(" keys")) +
                       QStringLiteral(" in the SSH agent for ") + _options.username + QLatin1Char('@') +
                       _options.host);
        break;
    }
    }
    rc = _followPartialSuccess(rc, key, fail);
    if (rc == SSH_AUTH_SUCCESS)
        return;
    if (rc == SSH_AUTH_ERROR)
        throw fail(QStringLiteral("SSH authentication to ") + _options.host + QStringLiteral(" failed: ") +
                   sessionError(_session));
    throw fail(QStringLiteral("All configured authentication methods failed for ") + _options.username +
               QLatin1Char('@') + _options.host);
}

int SshIoLoop::_followPartialSuccess(int rc, ssh_key key, const std::function<Error(const QString&)>& fail) {
    // After "partial success" the server lists what it wants next (sshd's AuthenticationMethods, such as
    // "publickey,password" or "publickey,keyboard-interactive"). Each way is taken at most once, except
    // keyboard-interactive, which a server may chain; the rounds are bounded either way.
    bool keyUsed = _options.authType == AuthType::publicKey;
    bool agentUsed = _options.authType == AuthType::agent;
    bool passwordUsed = _options.authType == AuthType::password;
    for (int step = 0; rc == SSH_AUTH_PARTIAL && step < 8; ++step) {
        const int methods = ssh_userauth_list(_session, nullptr);
        if ((methods & SSH_AUTH_METHOD_PUBLICKEY) && key && !keyUsed) {
            keyUsed = true;
            rc = ssh_userauth_publickey(_session, nullptr, key);
        } else if ((methods & SSH_AUTH_METHOD_PUBLICKEY) && !agentUsed && !_options.agentAddress.isEmpty()) {
            agentUsed = true;
            rc = ssh_userauth_agent(_session, nullptr);
        } else if (methods & SSH_AUTH_METHOD_INTERACTIVE) {
            bool askedUser = false;
            rc = _keyboardInteractive(fail, askedUser);
            if (rc == SSH_AUTH_DENIED && askedUser)
                throw fail(_options.host + QStringLiteral(" refused the answers given for ") +
                           _options.username);
        } else if ((methods & SSH_AUTH_METHOD_PASSWORD) && _options.password && !passwordUsed) {
            passwordUsed = true;
            rc = ssh_userauth_password(_session, nullptr, _options.password->constData());
        } else {
            QStringList wanted;
            if (methods & SSH_AUTH_METHOD_PUBLICKEY)
                wanted << QStringLiteral("another key");
            if (methods & (SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE))
                wanted << QStringLiteral("a password");
            if (wanted.isEmpty())
                wanted << QStringLiteral("a way of signing in that is not supported");
            throw fail(_options.host + QStringLiteral(" accepted the first step of signing in ") +
                       _options.username + QStringLiteral(" and asks for ") +
                       wanted.join(QStringLiteral(" or ")) +
                       QStringLiteral(" as well, which is not saved for this host"));
        }
        if (rc == SSH_AUTH_DENIED)
            throw fail(_options.host + QStringLiteral(" accepted the first step of signing in ") +
                       _options.username + QStringLiteral(" but refused the next one"));
    }
    return rc;
}

int SshIoLoop::_keyboardInteractive(const std::function<Error(const QString&)>& fail, bool& askedUser) {
    const QByteArray user = _options.username.toUtf8();
    int rc = ssh_userauth_kbdint(_session, nullptr, nullptr);
    // A server asks a bounded number of rounds; PAM asks one or two, three with a one-time code.
    for (int round = 0; rc == SSH_AUTH_INFO && round < 16; ++round) {
        const int prompts = ssh_userauth_kbdint_getnprompts(_session);
        SshPromptRequest request;
        std::vector<unsigned> askedIndexes;
        for (int i = 0; i < prompts; ++i) {
            char echo = 0;
            const char* text = ssh_userauth_kbdint_getprompt(_session, unsigned(i), &echo);
            const QString prompt = QString::fromUtf8(text ? text : "");
            if (isPasswordPrompt(prompt, echo != 0)) {
                if (!_options.password)
                    throw fail(QStringLiteral("No password is saved for ") + _options.username +
                               QLatin1Char('@') + _options.host);
                ssh_userauth_kbdint_setanswer(_session, unsigned(i), _options.password->constData());
            } else if (isUsernamePrompt(prompt, echo != 0)) {
                ssh_userauth_kbdint_setanswer(_session, unsigned(i), user.constData());
            } else {
                askedIndexes.push_back(unsigned(i));
                request.prompts.push_back({prompt, echo != 0});
            }
        }
        if (!askedIndexes.empty()) {
            const char* name = ssh_userauth_kbdint_getname(_session);
            const char* instruction = ssh_userauth_kbdint_getinstruction(_session);
            request.hostName = _options.hostName;
            request.address = _options.host;
            request.name = QString::fromUtf8(name ? name : "");
            request.instruction = QString::fromUtf8(instruction ? instruction : "");
            if (!_options.promptAsker)
                throw fail(_options.host + QStringLiteral(" asks for \"") +
                           request.prompts.front().text.trimmed() +
                           QStringLiteral("\" (a one-time code) before it lets ") + _options.username +
                           QStringLiteral(" in; open a terminal on the host in the window to enter it"));
            askedUser = true;
            std::optional<QStringList> answers = _askUser(std::move(request), fail);
            if (!answers)
                throw fail(QStringLiteral("Sign-in to ") + _options.host + QStringLiteral(" was cancelled"));
            for (size_t k = 0; k < askedIndexes.size(); ++k) {
                QByteArray answer =
                    k < size_t(answers->size()) ? (*answers)[qsizetype(k)].toUtf8() : QByteArray();
                ssh_userauth_kbdint_setanswer(_session, askedIndexes[k], answer.constData());
                OPENSSL_cleanse(answer.data(), size_t(answer.size()));
            }
            for (QString& answer : *answers)
                answer.fill(QLatin1Char(' '));
        }
        rc = ssh_userauth_kbdint(_session, nullptr, nullptr);
    }
    return rc;
}

namespace {

// Answers of the user, handed from the UI thread to the waiting I/O thread.
struct PromptAnswer {
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
    std::optional<QStringList> answers;
    std::weak_ptr<SshPromptWithdrawal> withdrawal; // UI thread only

    void give(std::optional<QStringList> given) {
        std::lock_guard lock(mutex);
        answers = std::move(given);
        done = true;
        ready.notify_all();
    }
};

QCoro::Task<void> askOnUiThread(SshPromptAsker asker, SshPromptRequest request,
                                std::shared_ptr<PromptAnswer> answer) {
    request.withdrawal = std::make_shared<SshPromptWithdrawal>();
    answer->withdrawal = request.withdrawal;
    try {
        auto asking = asker(std::move(request)); // not a temporary of the co_await (GCC 12)
        std::optional<QStringList> given = co_await std::move(asking);
        answer->give(std::move(given));
    } catch (...) {
        answer->give(std::nullopt);
    }
}

} // namespace

std::optional<QStringList> SshIoLoop::_askUser(SshPromptRequest request,
                                               const std::function<Error(const QString&)>& fail) {
    auto answer = std::make_shared<PromptAnswer>();
    if (onAskingUser)
        onAskingUser(true);
    post([asker = _options.promptAsker, request = std::move(request), answer] {
        // Runs on by itself; ends by giving the answer.
        CrashLog::detach(askOnUiThread(asker, request, answer),
                         QStringLiteral("Asking the server's question"));
    });
    // The user takes as long as the server allows: a server that hangs up (its sign-in time is over), or a
    // stop (the connection closed, the handshake cut), ends the wait and takes the question back.
    bool hungUp = false;
    {
        std::unique_lock lock(answer->mutex);
        while (!answer->done && !_stop && !_handshakeTimedOut) {
            answer->ready.wait_for(lock, std::chrono::milliseconds(200));
            pollfd peer{_socket, POLLRDHUP, 0};
            if (!answer->done && ::poll(&peer, 1, 0) > 0 &&
                (peer.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
                hungUp = true;
                break;
            }
        }
    }
    if (onAskingUser)
        onAskingUser(false);
    if (!answer->done) {
        post([answer] {
            if (auto withdrawal = answer->withdrawal.lock())
                Q_EMIT withdrawal->withdrawn();
        });
        if (hungUp)
            throw fail(_options.host +
                       QStringLiteral(" closed the connection while it waited for the answer"));
        throw fail(QStringLiteral("The SSH connection to ") + _options.host +
                   QStringLiteral(" was closed while it waited for an answer"));
    }
    return std::move(answer->answers);
}

void SshIoLoop::_wipeSecrets() {
    auto wipe = [](QByteArray& bytes) {
        if (!bytes.isEmpty()) {
            // In place: every copy sharing this buffer holds the same secret.
            OPENSSL_cleanse(const_cast<char*>(bytes.constData()), size_t(bytes.size()));
            bytes.clear();
        }
    };
    if (_options.password)
        wipe(*_options.password);
    wipe(_options.privateKey);
    if (_options.passphrase)
        wipe(*_options.passphrase);
}

void SshIoLoop::_freeSession() {
    if (!_session) {
        std::lock_guard lock(_socketMutex);
        if (_socket >= 0)
            ::close(_socket);
        _socket = -1;
        return;
    }
    {
        // libssh closes the socket it was given; forget it first so that no shutdown hits a reused number.
        std::lock_guard lock(_socketMutex);
        _socket = -1;
    }
    ssh_disconnect(_session);
    ssh_free(_session);
    _session = nullptr;
}

} // namespace brisklane
