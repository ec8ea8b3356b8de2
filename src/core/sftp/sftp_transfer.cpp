#include "sftp/sftp_transfer.h"

#include <QFileDevice>

#include <algorithm>
#include <fcntl.h>
#include <poll.h>

namespace brisklane {

namespace {

using Clock = std::chrono::steady_clock;

// Whether the reply to `id` already waits in the session's queue (read off the channel while an earlier
// request was awaited).
bool replyQueued(sftp_session sftp, uint32_t id) {
    for (sftp_request_queue entry = sftp->queue; entry; entry = entry->next) {
        if (entry->message && entry->message->id == id)
            return true;
    }
    return false;
}

// Pipelined reads by request id. libssh 0.11 deprecates them in favour of its sftp_aio calls, which 0.10 (a
// system library this also builds against) does not have; both versions still serve them.
#if defined(_MSC_VER)
#pragma warning(push)
#pragma warning(disable : 4996)
#else
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
int beginRead(sftp_file file, uint32_t length) {
    return sftp_async_read_begin(file, length);
}
int takeRead(sftp_file file, void* buffer, uint32_t length, uint32_t id) {
    return sftp_async_read(file, buffer, length, id);
}
#if defined(_MSC_VER)
#pragma warning(pop)
#else
#pragma GCC diagnostic pop
#endif

// Whether the attributes are those of a regular file (by its mode where the server gives one).
bool isRegularFile(sftp_attributes attributes) {
    return (attributes->flags & SSH_FILEXFER_ATTR_PERMISSIONS)
               ? (attributes->permissions & 0170000) == 0100000
               : attributes->type == SSH_FILEXFER_TYPE_REGULAR;
}

QString localError(const QIODevice& device) {
    return device.errorString();
}

} // namespace

SftpDownload::SftpDownload(QByteArray remotePath, QIODevice& sink, qint64 limit, bool regularOnly)
    : _remotePath(std::move(remotePath))
    , _sink(sink)
    , _limit(quint64(std::max<qint64>(limit, 0)))
    , _regularOnly(regularOnly) {}

qint64 SftpDownload::open(ssh_session ssh, SftpClient::Sessions& sessions) {
    _sftp = sessions.borrow(ssh);
    if (_regularOnly) {
        sftp_attributes attributes = sftp_stat(_sftp, _remotePath.constData());
        if (!attributes) {
            const sftp_session sftp = _sftp;
            _sftp = nullptr;
            sessions.giveBack(sftp);
            throwSftpError(sftp);
        }
        const bool regular = isRegularFile(attributes);
        sftp_attributes_free(attributes);
        if (!regular) {
            sessions.giveBack(_sftp);
            _sftp = nullptr;
            throw Error(
                QString::fromUtf8(_remotePath) +
                QStringLiteral(" is not a regular file (a folder, device, FIFO or socket): not read"));
        }
    }
    _file = sftp_open(_sftp, _remotePath.constData(), O_RDONLY, 0);
    if (!_file) {
        const sftp_session sftp = _sftp;
        _sftp = nullptr;
        sessions.giveBack(sftp); // nothing in flight
        throwSftpError(sftp);
    }
    if (sftp_attributes attributes = sftp_fstat(_file)) {
        if (attributes->flags & SSH_FILEXFER_ATTR_SIZE)
            _size = attributes->size;
        sftp_attributes_free(attributes);
    }
    sftp_file_set_nonblocking(_file);
    _buffer.resize(requestBytes);
    if (qobject_cast<QFileDevice*>(&_sink))
        _writer = std::make_unique<BackgroundWriter>(_sink);
    return qint64(std::min<quint64>(_size, quint64(std::numeric_limits<qint64>::max())));
}

void SftpDownload::startAt(qint64 offset) {
    _next = quint64(std::max<qint64>(offset, 0));
    _received = qint64(_next);
}

void SftpDownload::_request(quint64 offset, uint32_t length, Where where, bool discard) {
    sftp_seek64(_file, offset);
    const int id = beginRead(_file, length);
    if (id < 0)
        throwSftpError(_sftp);
    const Request request{uint32_t(id), offset, length, discard};
    if (where == Where::front)
        _inFlight.push_front(request);
    else
        _inFlight.push_back(request);
}

void SftpDownload::_checkOrder(quint64 offset) const {
    // Replies are taken in offset order, so the sink (which may be a pipe or a null device) is only appended
    // to.
    if (offset != quint64(_received))
        throw Error(QStringLiteral("SFTP reply out of order at offset ") + QString::number(offset));
}

void SftpDownload::_write(const char* data, qint64 length) {
    while (length > 0) {
        const qint64 written = _sink.write(data, length);
        if (written <= 0)
            throw Error(QStringLiteral("Could not write the local file: ") + localError(_sink));
        data += written;
        length -= written;
    }
}

SftpStep SftpDownload::step(ssh_session ssh, std::chrono::milliseconds budget) {
    const auto deadline = Clock::now() + budget;
    const quint64 end = std::min(_size, _limit);
    SftpStep result;
    // With a file writer each reply is read straight into the piece handed to it, which then owns it: no
    // copy.
    QByteArray piece;
    for (;;) {
        while (!_eof && _inFlight.size() < maxInFlight && _next < end) {
            const auto length = uint32_t(std::min<quint64>(requestBytes, end - _next));
            _request(_next, length, Where::back);
            _next += length;
        }
        if (_inFlight.empty()) {
            if (_eof || _next >= _limit) {
                if (_writer)
                    _writer->finish();
                result.done = true;
                return result;
            }
            // All of the announced size arrived without an end-of-file reply: the file may have grown.
            const auto length = uint32_t(std::min<quint64>(requestBytes, _limit - _next));
            _request(_next, length, Where::back);
            _next += length;
        }

        const Request front = _inFlight.front();
        // libssh looks for a request's reply only after reading one more packet off the channel: when the
        // reply came early and no other reply is still to come, ask for one more so that it is found.
        if (replyQueued(_sftp, front.id) &&
            std::all_of(_inFlight.begin() + 1, _inFlight.end(),
                        [this](const Request& request) { return replyQueued(_sftp, request.id); }))
            _request(0, 1, Where::back, true);

        _file->eof = 0; // end of file is tracked here; libssh would answer every later read with 0
        if (_writer && piece.size() < qsizetype(front.length))
            piece = QByteArray(qsizetype(requestBytes), Qt::Uninitialized);
        char* const target = _writer ? piece.data() : _buffer.data();
        const int got = takeRead(_file, target, front.length, front.id);
        if (got == SSH_AGAIN) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return result;
            pollfd wait{ssh_get_fd(ssh), POLLIN, 0};
            ::poll(&wait, 1, int(left));
            continue;
        }
        if (got < 0)
            throwSftpError(_sftp);
        _inFlight.pop_front();
        if (front.discard) {
            // nothing to keep
        } else if (got == 0) {
            _eof = true;
        } else {
            _checkOrder(front.offset);
            if (_writer) {
                piece.truncate(got);
                _writer->write(std::exchange(piece, QByteArray()));
            } else {
                _write(_buffer.data(), got);
            }
            _received += got;
            result.progress.push_back(_received);
            // The rest of a short reply is asked for at once and taken next, so that the sink is written in
            // order.
            if (uint32_t(got) < front.length && !_eof)
                _request(front.offset + uint32_t(got), front.length - uint32_t(got), Where::front);
        }
        if (Clock::now() >= deadline)
            return result;
    }
}

void SftpDownload::stopWriting() {
    if (_writer)
        _writer->stop();
}

void SftpDownload::close(SftpClient::Sessions& sessions, bool alive) {
    if (_file)
        sftp_close(_file);
    _file = nullptr;
    if (!_sftp)
        return;
    // A session with replies still to come is not lent again.
    if (alive && _inFlight.empty())
        sessions.giveBack(_sftp);
    else
        sessions.drop(_sftp);
    _sftp = nullptr;
    _inFlight.clear();
}

SftpUpload::SftpUpload(QByteArray remotePath, QIODevice& source)
    : _remotePath(std::move(remotePath))
    , _source(source) {}

void SftpUpload::appendFrom(qint64 offset) {
    _append = true;
    _written = std::max<qint64>(offset, 0);
}

void SftpUpload::open(ssh_session ssh, SftpClient::Sessions& sessions) {
    _sftp = sessions.shared(ssh);
    // Only a regular file (or none) is written: opening a FIFO for writing waits on the server until a reader
    // comes, and the connection's I/O thread, its terminals included, would wait with it.
    if (sftp_attributes attributes = sftp_stat(_sftp, _remotePath.constData())) {
        const bool regular = isRegularFile(attributes);
        sftp_attributes_free(attributes);
        if (!regular)
            throw Error(
                QString::fromUtf8(_remotePath) +
                QStringLiteral(" is not a regular file (a folder, device, FIFO or socket): not written"));
    }
    _file = sftp_open(_sftp, _remotePath.constData(), O_WRONLY | O_CREAT | (_append ? 0 : O_TRUNC), 0644);
    if (!_file)
        throwSftpError(_sftp);
    if (_append && sftp_seek64(_file, quint64(_written)) < 0)
        throwSftpError(_sftp);
    if (sftp_extension_supported(_sftp, "limits@openssh.com", "1") ||
        sftp_extension_supported(_sftp, "posix-rename@openssh.com", "1"))
        _pieceBytes = largePieceBytes;
    _buffer.resize(size_t(_pieceBytes));
}

SftpStep SftpUpload::step(std::chrono::milliseconds budget) {
    const auto deadline = Clock::now() + budget;
    SftpStep result;
    for (;;) {
        const qint64 got = _source.read(_buffer.data(), _pieceBytes);
        if (got < 0)
            throw Error(QStringLiteral("Could not read the local file: ") + localError(_source));
        if (got == 0) {
            result.done = true;
            return result;
        }
        const ssize_t sent = sftp_write(_file, _buffer.data(), size_t(got));
        if (sent != got)
            throwSftpError(_sftp);
        _written += got;
        result.progress.push_back(_written);
        if (Clock::now() >= deadline)
            return result;
    }
}

void SftpUpload::close(bool alive) {
    if (!_file)
        return;
    const int rc = sftp_close(_file);
    _file = nullptr;
    if (rc != SSH_OK && alive)
        throwSftpError(_sftp);
}

} // namespace brisklane
