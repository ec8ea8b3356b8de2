#include "sftp/sftp_client.h"

namespace brisklane {

namespace {

// Borrowed sessions kept for later transfers; more are freed when given back.
constexpr size_t idleSessions = 2;

sftp_session openSession(ssh_session ssh) {
    sftp_session sftp = sftp_new(ssh);
    if (!sftp)
        throw Error(QStringLiteral("Could not start SFTP: ") + QString::fromUtf8(ssh_get_error(ssh)));
    if (sftp_init(sftp) != SSH_OK) {
        const QString message = QString::fromUtf8(ssh_get_error(ssh));
        sftp_free(sftp);
        throw Error(QStringLiteral("Could not start SFTP: ") + message);
    }
    return sftp;
}

} // namespace

void throwSftpError(sftp_session sftp) {
    QString message = QString::fromUtf8(ssh_get_error(sftp->session)).trimmed();
    if (message.isEmpty())
        message = QStringLiteral("SFTP request failed (status %1)").arg(sftp_get_error(sftp));
    throw Error(message);
}

sftp_session SftpClient::Sessions::shared(ssh_session ssh) {
    if (!_shared) {
        _shared = openSession(ssh);
        _open.push_back(_shared);
    }
    return _shared;
}

sftp_session SftpClient::Sessions::borrow(ssh_session ssh) {
    if (!_idle.empty()) {
        sftp_session sftp = _idle.back();
        _idle.pop_back();
        return sftp;
    }
    sftp_session sftp = openSession(ssh);
    _open.push_back(sftp);
    return sftp;
}

void SftpClient::Sessions::giveBack(sftp_session sftp) {
    if (_idle.size() < idleSessions)
        _idle.push_back(sftp);
    else
        _free(sftp);
}

void SftpClient::Sessions::drop(sftp_session sftp) {
    _free(sftp);
}

void SftpClient::Sessions::_free(sftp_session sftp) {
    // After the end of the connection every session is already gone.
    if (_ended || !std::erase(_open, sftp))
        return;
    sftp_free(sftp);
}

void SftpClient::Sessions::freeAll() {
    for (sftp_session sftp : _idle)
        _free(sftp);
    _idle.clear();
    if (_shared)
        _free(_shared);
    _shared = nullptr;
}

void SftpClient::Sessions::endOfConnection() {
    if (_ended)
        return;
    for (sftp_session sftp : _open)
        sftp_free(sftp);
    _open.clear();
    _idle.clear();
    _shared = nullptr;
    _ended = true;
}

SftpClient::SftpClient(std::shared_ptr<SshConnection> connection)
    : _connection(std::move(connection))
    , _sessions(std::make_shared<Sessions>()) {
    _connection->ioLoop().addEndHook([weak = std::weak_ptr<Sessions>(_sessions)] {
        if (auto sessions = weak.lock())
            sessions->endOfConnection();
    });
}

SftpClient::~SftpClient() {
    cleanUp([](Sessions& sessions, bool) { sessions.freeAll(); });
}

void SftpClient::cleanUp(std::function<void(Sessions&, bool alive)> function) {
    // Straight onto the loop: runOnIoThread skips the function once the connection has ended, and the
    // sessions must be freed before libssh frees the SSH session at the end of the thread. A job the ended
    // thread hands back runs elsewhere, where no libssh object may be touched: what it held is not freed.
    SshIoLoop& loop = _connection->ioLoop();
    loop.postJob([&loop, sessions = _sessions, function = std::move(function)](ssh_session ssh) {
        if (loop.onIoThread())
            function(*sessions, ssh != nullptr);
    });
}

} // namespace brisklane
