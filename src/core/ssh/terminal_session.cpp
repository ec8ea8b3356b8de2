#include "ssh/terminal_session.h"

#include "models/ids.h"
#include "ssh/ssh_channel.h"
#include "ssh/ssh_connection.h"
#include "ssh/ssh_pool.h"
#include "ssh/terminal_tail.h"
#include "ssh/utf8_decoder.h"
#include "storage/app_store.h"

#include <QPointer>

#include <algorithm>

namespace brisklane {

namespace {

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
    , _decoders(std::make_unique<Decoders>())
    , _tail(std::make_unique<TerminalTail>()) {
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
        // Tasks are made before their co_await (GCC 12 destroys temporaries of a co_await expression twice).
        auto connecting = _pool.client(hostId);
        auto connection = co_await std::move(connecting);
        if (!self)
            co_return;
        auto opening = connection->openShell("xterm-256color", _cols, _rows);
        channel = co_await std::move(opening);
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
    connect(_session.get(), &SshChannel::dataReceived, this, &TerminalSession::receiveOutput);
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
    return _tail->read(n);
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

void TerminalSession::receiveOutput(const QByteArray& bytes, bool isStderr) {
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
    _tail->append(text);
}

void TerminalSession::_setStatus(TermStatus status) {
    _status = status;
    Q_EMIT changed();
}

} // namespace brisklane
