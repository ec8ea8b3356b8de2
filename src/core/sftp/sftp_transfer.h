#pragma once

#include "sftp/background_writer.h"
#include "sftp/sftp_client.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>

#include <libssh/sftp.h>

#include <chrono>
#include <deque>
#include <limits>
#include <memory>
#include <vector>

namespace brisklane {

// What one I/O-thread job of a transfer did: the running byte count after each acknowledged piece.
struct SftpStep {
    QList<qint64> progress;
    bool done = false;
};

// How long one transfer job may hold the connection's I/O thread. Writes of the connection's other channels
// (a terminal's keystrokes) wait for the job in progress, so this bounds their extra latency.
inline constexpr std::chrono::milliseconds sftpJobBudget{5};

// One remote file read into a local device, as a series of bounded I/O-thread jobs.
//
// Reads are pipelined: up to `maxInFlight` requests of at most `requestBytes` each stay outstanding, also
// between jobs, so the server keeps sending while the UI thread schedules the next job. Replies are taken in
// offset order and appended to the sink; a short reply is followed by a request for the rest, taken next, and
// an end-of-file reply stops new requests. The transfer uses a borrowed SFTP session of its own (see
// SftpClient). Memory: one request buffer here, plus the replies libssh holds within the channel window.
//
// Every method runs on the I/O thread except `stopWriting`. A file sink is written on a thread of its own
// (BackgroundWriter) while the next replies come in; other sinks are written on the I/O thread. The sink is
// not touched elsewhere until the last step has returned or `stopWriting` was called.
class SftpDownload {
public:
    static constexpr uint32_t requestBytes = 128 * 1024;
    static constexpr size_t maxInFlight = 64;

    // `limit`: read at most this many bytes from the start. `regularOnly`: refuse what is not a regular file
    // (a FIFO or a device would block or never end) before opening it.
    SftpDownload(QByteArray remotePath, QIODevice& sink, qint64 limit = std::numeric_limits<qint64>::max(),
                 bool regularOnly = false);

    // Opens the remote file on a borrowed session and gives its size from the open file's attributes (0 when
    // absent). Throws Error with the server's message, or when `regularOnly` and the path is something else.
    qint64 open(ssh_session ssh, SftpClient::Sessions& sessions);
    // Continues a partial copy: reading starts at `offset` and progress counts from there. Before `open`.
    void startAt(qint64 offset);
    // Moves data for about `budget`. Throws Error (server or local write failure).
    SftpStep step(ssh_session ssh, std::chrono::milliseconds budget = sftpJobBudget);
    // Closes the remote file and hands back or frees the session; safe after a failure or on a dead
    // connection.
    void close(SftpClient::Sessions& sessions, bool alive);
    // Drops bytes not yet written to the sink and waits for a write in progress, so that the sink can be
    // closed. For a transfer that failed; no step may run meanwhile (UI thread).
    void stopWriting();

private:
    struct Request {
        uint32_t id;
        quint64 offset;
        uint32_t length;
        bool discard; // only there to make the server send one more reply
    };
    enum class Where { front, back };
    void _request(quint64 offset, uint32_t length, Where where, bool discard = false);
    void _checkOrder(quint64 offset) const;
    // Appends to a sink without a file writer (on this thread).
    void _write(const char* data, qint64 length);

    QByteArray _remotePath;
    QIODevice& _sink;
    quint64 _limit;
    bool _regularOnly;
    quint64 _size = 0;
    sftp_session _sftp = nullptr;
    sftp_file _file = nullptr;
    std::deque<Request> _inFlight;
    quint64 _next = 0; // offset of the next new request
    qint64 _received = 0;
    bool _eof = false;
    std::vector<char> _buffer;
    std::unique_ptr<BackgroundWriter> _writer; // file sinks only
};

// A local device streamed into a remote file, as a series of bounded I/O-thread jobs.
//
// libssh 0.10 writes synchronously (one write request, then its acknowledgement), so each piece is as large
// as the server takes in one request. Runs on the shared session: every request completes inside its job.
// Every method runs on the I/O thread; the source is read there.
class SftpUpload {
public:
    // OpenSSH's sftp-server takes writes of up to 255 KiB; other servers are sent the 32 KiB that every SFTP
    // server accepts.
    static constexpr qint64 largePieceBytes = 255 * 1024;
    static constexpr qint64 safePieceBytes = 32 * 1024;

    SftpUpload(QByteArray remotePath, QIODevice& source);

    // Opens the remote file with create, truncate and write. Throws Error with the server's message.
    void open(ssh_session ssh, SftpClient::Sessions& sessions);
    // Continues a partial remote copy: `open` keeps the file's first `offset` bytes and writes after them,
    // and progress counts from there. The source must already be positioned at `offset`. Before `open`.
    void appendFrom(qint64 offset);
    SftpStep step(std::chrono::milliseconds budget = sftpJobBudget);
    // Closes the remote file; throws Error when the server refuses the close and `alive`.
    void close(bool alive);

private:
    QByteArray _remotePath;
    QIODevice& _source;
    sftp_session _sftp = nullptr;
    sftp_file _file = nullptr;
    qint64 _pieceBytes = safePieceBytes;
    qint64 _written = 0;
    bool _append = false;
    std::vector<char> _buffer;
};

} // namespace brisklane
