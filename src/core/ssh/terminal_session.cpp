#include "ssh/terminal_session.h"

#include "models/ids.h"
#include "ssh/ssh_channel.h"
#include "ssh/ssh_connection.h"
#include "ssh/ssh_pool.h"
#include "ssh/utf8_decoder.h"
#include "storage/app_store.h"

#include <QPointer>
#include <QRegularExpression>
#include <algorithm>

namespace brisklane {

namespace {

// An escape sequence cut by the end of a chunk is held back for the next one, up to this many code units
// (an OSC string longer than that is let through as text rather than held without bound).
constexpr qsizetype tailCarryLimit = 4096;

const QRegularExpression& escapeSequence() {
    static const QRegularExpression pattern(
        QStringLiteral("\\x1B(?:[@-Z\\\\-_]|\\[[0-?]*[ -/]*[@-~]|\\][^\\x07]*(?:\\x07|\\x1B\\\\))"));
    return pattern;
}

// Where the text ends with the start of an escape sequence that a later chunk will finish, or -1.
qsizetype unfinishedEscape(const QString& text) {
    const qsizetype escape = text.lastIndexOf(QChar(0x1B));
    if (escape < 0)
        return -1;
    const QStringView rest = QStringView(text).mid(escape);
    if (rest.size() == 1)
        return escape;
    const QChar kind = rest[1];
    if (kind == QLatin1Char('[')) {
        for (qsizetype i = 2; i < rest.size(); ++i) {
            const char16_t c = rest[i].unicode();
            if (c >= 0x40 && c <= 0x7E)
                return -1; // final byte: complete
            if (c < 0x20 || c > 0x3F)
                return -1; // not a CSI after all: leave it to the pattern
        }
        return escape;
    }
    if (kind == QLatin1Char(']')) {
        // An OSC ends with BEL or ESC \; the ESC found last is this one, so only BEL can end it here.
        return rest.indexOf(QChar(0x07)) < 0 ? escape : -1;
    }
    return -1;
}

VTermScreenCell blankCell() {
    VTermScreenCell cell{};
    cell.width = 1;
    vterm_color_indexed(&cell.fg, 7);
    vterm_color_indexed(&cell.bg, 0);
    cell.fg.type |= VTERM_COLOR_DEFAULT_FG;
    cell.bg.type |= VTERM_COLOR_DEFAULT_BG;
    return cell;
}

} // namespace

struct TerminalSession::Decoders {
    Utf8Decoder out;
    Utf8Decoder err;
};

struct TerminalSessionCallbacks {
    static TerminalSession* self(void* user) { return static_cast<TerminalSession*>(user); }

    static int damage(VTermRect rect, void* user) {
        Q_EMIT self(user)->damaged(rect.start_row, rect.end_row, rect.start_col, rect.end_col);
        return 1;
    }
    static int moveCursor(VTermPos pos, VTermPos, int, void* user) {
        TerminalSession* session = self(user);
        session->_cursorRow = pos.row;
        session->_cursorCol = pos.col;
        Q_EMIT session->cursorMoved(pos.row, pos.col);
        return 1;
    }
    static int setTermProp(VTermProp prop, VTermValue* value, void* user) {
        if (prop == VTERM_PROP_TITLE) {
            TerminalSession* session = self(user);
            session->_windowTitle = QString::fromUtf8(value->string);
            Q_EMIT session->windowTitleChanged(session->_windowTitle);
        }
        return 1;
    }
    static int bell(void* user) {
        Q_EMIT self(user)->bell();
        return 1;
    }
    static int pushLine(int columns, const VTermScreenCell* cells, void* user) {
        return self(user)->_onPushLine(columns, cells);
    }
    static int popLine(int columns, VTermScreenCell* cells, void* user) {
        return self(user)->_onPopLine(columns, cells);
    }
    static void output(const char* bytes, size_t length, void* user) { self(user)->_onOutput(bytes, length); }
};

namespace {

const VTermScreenCallbacks screenCallbacks = {
    &TerminalSessionCallbacks::damage,     nullptr,
    &TerminalSessionCallbacks::moveCursor, &TerminalSessionCallbacks::setTermProp,
    &TerminalSessionCallbacks::bell,       nullptr,
    &TerminalSessionCallbacks::pushLine,   &TerminalSessionCallbacks::popLine,
};

} // namespace

TerminalSession::TerminalSession(QString host, SshPool& pool, AppStore& store, QObject* parent)
    : QObject(parent)
    , terminalId(newId())
    , hostId(std::move(host))
    , _pool(pool)
    , _store(store)
    , _scrollbackLimit(std::max(0, store.settings.scrollbackLines))
    , _decoders(std::make_unique<Decoders>()) {
    _vt = vterm_new(_rows, _cols);
    vterm_set_utf8(_vt, 1);
    vterm_output_set_callback(_vt, &TerminalSessionCallbacks::output, this);
    _screen = vterm_obtain_screen(_vt);
    vterm_screen_set_callbacks(_screen, &screenCallbacks, this);
    vterm_screen_set_damage_merge(_screen, VTERM_DAMAGE_SCROLL);
    vterm_screen_enable_altscreen(_screen, 1);
    vterm_screen_reset(_screen, 1);
}

TerminalSession::~TerminalSession() {
    _session.reset();
    vterm_free(_vt);
}

void TerminalSession::start() {
    _run(); // runs on by itself; guarded against this object going away
}

QCoro::Task<void> TerminalSession::_run() {
    QPointer<TerminalSession> self(this);
    if (const Host* host = _store.hostById(hostId)) {
        writeToEmulator(QStringLiteral("Connecting to %1@%2:%3...\r\n")
                            .arg(host->username, host->host, QString::number(host->port))
                            .toUtf8());
    }
    std::unique_ptr<SshChannel> channel;
    QString failure;
    try {
        auto connection = co_await _pool.client(hostId);
        if (!self)
            co_return;
        channel = co_await connection->openShell("xterm-256color", _cols, _rows);
    } catch (const Error& error) {
        failure = error.message();
    } catch (const std::exception& error) {
        failure = QString::fromLocal8Bit(error.what());
    }
    if (!self)
        co_return;
    if (!channel) {
        writeToEmulator("\r\n\x1B[31mConnection failed: " + failure.toUtf8() + "\x1B[0m\r\n");
        _setStatus(TermStatus::error);
        co_return;
    }
    if (_status == TermStatus::closed) {
        // close() came while the shell was opening.
        co_return;
    }
    _session = std::move(channel);
    connect(_session.get(), &SshChannel::dataReceived, this, &TerminalSession::_onData);
    connect(_session.get(), &SshChannel::finished, this, &TerminalSession::_onChannelFinished);
    // The model may have been resized while the shell was opening.
    _session->resizePty(_cols, _rows);
    _session->resume();
    _setStatus(TermStatus::connected);
}

void TerminalSession::close() {
    if (_session)
        _session->close();
    _status = TermStatus::closed;
}

void TerminalSession::sendText(const QString& text) {
    if (_session && !_session->isFinished())
        _session->write(text.toUtf8());
}

QString TerminalSession::readTail(int n) const {
    if (n <= 0)
        return {};
    return _tail.right(n);
}

QString TerminalSession::title() const {
    if (const Host* host = _store.hostById(hostId))
        return host->name;
    return QStringLiteral("session");
}

void TerminalSession::resize(int columns, int rows) {
    columns = std::max(1, columns);
    rows = std::max(1, rows);
    if (columns == _cols && rows == _rows)
        return;
    _cols = columns;
    _rows = rows;
    vterm_set_size(_vt, rows, columns);
    vterm_screen_flush_damage(_screen);
    if (_session && !_session->isFinished())
        _session->resizePty(columns, rows);
}

void TerminalSession::writeToEmulator(const QByteArray& bytes) {
    vterm_input_write(_vt, bytes.constData(), size_t(bytes.size()));
    vterm_screen_flush_damage(_screen);
}

VTermScreenCell TerminalSession::cell(int row, int column) const {
    VTermScreenCell result = blankCell();
    vterm_screen_get_cell(_screen, VTermPos{row, column}, &result);
    return result;
}

QString TerminalSession::rowText(int row) const {
    QString text;
    for (int column = 0; column < _cols; ++column) {
        const VTermScreenCell c = cell(row, column);
        if (c.chars[0] == 0) {
            if (c.width == 1)
                text += QLatin1Char(' ');
            continue;
        }
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; ++i)
            text += QString::fromUcs4(reinterpret_cast<const char32_t*>(&c.chars[i]), 1);
    }
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

int TerminalSession::_onPushLine(int columns, const VTermScreenCell* cells) {
    if (_scrollbackLimit == 0)
        return 0;
    if (int(_scrollback.size()) >= _scrollbackLimit) {
        // Reuse the oldest line's storage for the newest.
        std::vector<VTermScreenCell> line = std::move(_scrollback.front());
        _scrollback.pop_front();
        line.assign(cells, cells + columns);
        _scrollback.push_back(std::move(line));
    } else {
        _scrollback.emplace_back(cells, cells + columns);
    }
    return 1;
}

int TerminalSession::_onPopLine(int columns, VTermScreenCell* cells) {
    if (_scrollback.empty())
        return 0;
    const std::vector<VTermScreenCell>& line = _scrollback.back();
    const VTermScreenCell blank = blankCell();
    for (int i = 0; i < columns; ++i)
        cells[i] = i < int(line.size()) ? line[size_t(i)] : blank;
    _scrollback.pop_back();
    return 1;
}

void TerminalSession::_onOutput(const char* bytes, size_t length) {
    if (_session && !_session->isFinished())
        _session->write(QByteArray(bytes, qsizetype(length)));
}

void TerminalSession::_onData(const QByteArray& bytes, bool isStderr) {
    const QString text = isStderr ? _decoders->err.decode(bytes) : _decoders->out.decode(bytes);
    // libvterm decodes UTF-8 across chunks itself (malformed input shows as U+FFFD there too).
    writeToEmulator(bytes);
    _appendTail(text);
}

void TerminalSession::_onChannelFinished() {
    _appendTail(_decoders->out.finish() + _decoders->err.finish());
    writeToEmulator("\r\n[session closed]\r\n");
    _setStatus(TermStatus::closed);
}

void TerminalSession::_appendTail(const QString& text) {
    if (text.isEmpty() && _tailCarry.isEmpty())
        return;
    QString piece = _tailCarry.isEmpty() ? text : _tailCarry + text;
    _tailCarry.clear();
    if (piece.contains(QChar(0x1B))) {
        const qsizetype cut = unfinishedEscape(piece);
        if (cut >= 0 && piece.size() - cut <= tailCarryLimit) {
            _tailCarry = piece.mid(cut);
            piece.truncate(cut);
        }
        piece.remove(escapeSequence());
    }
    _tail += piece;
    if (_tail.size() > tailLimit)
        _tail = _tail.right(tailKeep);
}

void TerminalSession::_setStatus(TermStatus status) {
    _status = status;
    Q_EMIT changed();
}

} // namespace brisklane
