#include "stdin_reader.h"

namespace brisklane {

StdinReader::StdinReader(std::FILE* input, qsizetype maxLineBytes, QObject* parent)
    : QObject(parent)
    , _input(input)
    , _maxLineBytes(maxLineBytes) {}

StdinReader::~StdinReader() {
    if (_thread)
        _thread->wait();
}

void StdinReader::start() {
    _thread.reset(QThread::create([this] { _run(); }));
    _thread->start();
}

void StdinReader::_run() {
    // Byte by byte from the stream's own buffer: a line may hold any byte, NUL included, and a line break
    // ends it whatever came before (a reader that measures lines as C strings would run it into the next).
    // getc returns as soon as a byte has arrived, so a message is handed on without waiting for more input.
    QByteArray line;
    bool tooLong = false;
    char block[16 * 1024];
    qsizetype used = 0;
    auto keep = [&] {
        if (!tooLong) {
            line.append(block, used);
            if (line.size() > _maxLineBytes + 1) { // room for a "\r" before the "\n"
                tooLong = true;
                line.clear();
                line.squeeze();
            }
        }
        used = 0;
    };
    auto end = [&] {
        keep();
        if (tooLong)
            Q_EMIT lineTooLong();
        else
            Q_EMIT lineRead(line.endsWith('\r') ? line.chopped(1) : line);
        line.clear();
        tooLong = false;
    };
    for (int c; (c = std::getc(_input)) != EOF;) {
        if (c == '\n') {
            end();
            continue;
        }
        block[used++] = char(c);
        if (used == qsizetype(sizeof block))
            keep();
    }
    keep();
    if (tooLong || !line.isEmpty())
        end(); // a last line without a line break
    Q_EMIT closed();
}

} // namespace brisklane
