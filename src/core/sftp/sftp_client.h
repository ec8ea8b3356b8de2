#pragma once

#include "error.h"
#include "ssh/ssh_connection.h"

#include <QCoroTask>
#include <QString>

#include <libssh/sftp.h>

#include <functional>
#include <memory>
#include <vector>

namespace brisklane {

// The SFTP sessions that one SSH connection carries for SftpOps.
//
// libssh's SFTP calls need the connection's blocking session, so every sftp_session here is made, used and
// freed on the connection's I/O thread, inside jobs (`Sessions` is touched by those jobs only). One shared
// session, opened on first use, serves every request that is sent and answered inside one job (stat, readdir,
// open, write, close, mkdir...). A download keeps read requests in flight from one job to the next, and
// libssh 0.10 loses track of a reply that another request of the same session has already taken off the
// channel; so each download borrows a session of its own from a small idle list and gives it back afterwards.
//
// Made on the UI thread for a live connection, which it keeps alive. The destructor queues a job that frees
// every session; when the connection's thread ends first, it frees what is left before libssh frees the SSH
// session.
class SftpClient {
public:
    // I/O-thread state.
    class Sessions {
    public:
        // The shared session, opened on first use. Throws Error.
        sftp_session shared(ssh_session ssh);
        // A session that no other request uses until it is given back or dropped. Throws Error.
        sftp_session borrow(ssh_session ssh);
        // Takes back a borrowed session with nothing in flight, for the next transfer.
        void giveBack(sftp_session sftp);
        // Frees a borrowed session that is not given back (replies may still be in flight).
        void drop(sftp_session sftp);
        void freeAll();
        // Frees every session still open, also those borrowed and never returned: the I/O thread calls this
        // as the connection ends, while libssh's SSH session still exists. Later calls do nothing.
        void endOfConnection();

    private:
        void _free(sftp_session sftp);

        sftp_session _shared = nullptr;
        std::vector<sftp_session> _idle;
        std::vector<sftp_session> _open; // every session made here and not freed yet
        bool _ended = false;
    };

    explicit SftpClient(std::shared_ptr<SshConnection> connection);
    ~SftpClient();
    SftpClient(const SftpClient&) = delete;
    SftpClient& operator=(const SftpClient&) = delete;

    SshConnection& connection() const { return *_connection; }

    // Runs `function` on the I/O thread as one job; its exception becomes the task's error. Fails with Error
    // when the connection is gone.
    template <typename T>
    QCoro::Task<T> run(std::function<T(ssh_session, Sessions&)> function);
    // Queues clean-up work (closing files, freeing a borrowed session) that must run even when the connection
    // has ended: `alive` is false then, and the function must not wait for the server. Skipped once the I/O
    // thread itself has ended (libssh has freed the session). Not awaited.
    void cleanUp(std::function<void(Sessions&, bool alive)> function);

private:
    std::shared_ptr<SshConnection> _connection;
    std::shared_ptr<Sessions> _sessions;
};

// Throws Error with libssh's message for the last failed SFTP request (the server's status text, such as
// "SFTP server: No such file").
[[noreturn]] void throwSftpError(sftp_session sftp);

template <typename T>
QCoro::Task<T> SftpClient::run(std::function<T(ssh_session, Sessions&)> function) {
    // A job posted once the I/O thread has ended would never run.
    if (_connection->isClosed())
        throw Error(_connection->closeReason());
    std::function<T(ssh_session)> job = [sessions = _sessions, function = std::move(function)](
                                            ssh_session ssh) { return function(ssh, *sessions); };
    // Made before the co_await, never as its temporary (GCC 12 destroys those twice).
    auto running = _connection->runOnIoThread<T>(std::move(job));
    if constexpr (std::is_void_v<T>)
        co_await std::move(running);
    else
        co_return co_await std::move(running);
}

} // namespace brisklane
