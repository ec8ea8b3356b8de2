#include "stdin_reader.h"

#include <cstring>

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
    // fgets returns as soon as a line break has arrived, whatever the buffer size, so a message is handed on
    // without waiting for more input.
    char chunk[64 * 1024];
    QByteArray line;
    bool tooLong = false;
    while (std::fgets(chunk, sizeof chunk, _input)) {
        const qsizetype length = qsizetype(std::strlen(chunk));
        const bool complete = length > 0 && chunk[length - 1] == '\n';
        if (!tooLong) {
            line.append(chunk, length);
            if (line.size() > _maxLineBytes + 2) { // room for "\r\n"
                tooLong = true;
                line.clear();
                line.squeeze();
            }
        }
        if (!complete)
            continue;
        if (tooLong)
            Q_EMIT lineTooLong();
        else
            Q_EMIT lineRead(line.endsWith("\r\n") ? line.chopped(2) : line.chopped(1));
        line.clear();
        tooLong = false;
    }
    if (tooLong)
        Q_EMIT lineTooLong();
    else if (!line.isEmpty())
        Q_EMIT lineRead(line); // a last line without a line break
    Q_EMIT closed();
}

} // namespace brisklane
