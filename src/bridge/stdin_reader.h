#pragma once

#include <QByteArray>
#include <QObject>
#include <QThread>

#include <cstdio>
#include <memory>

namespace brisklane {

// Reads a stream (standard input) line by line on a thread of its own, so that the event loop never blocks
// on it, and hands each line to the owner's thread through queued signals, in the order read.
//
// A line is every byte up to the next line break, NUL bytes included (a trailing "\r" is dropped). A line
// longer than `maxLineBytes` is skipped to its end and reported by `lineTooLong` instead of being
// kept in memory. After the stream ends, `closed` is the last signal. Destroy the reader only after
// `closed`: a read blocked in the operating system cannot be interrupted portably.
class StdinReader : public QObject {
    Q_OBJECT
public:
    StdinReader(std::FILE* input, qsizetype maxLineBytes, QObject* parent = nullptr);
    ~StdinReader() override;

    void start();

Q_SIGNALS:
    void lineRead(const QByteArray& line); // without its line break
    void lineTooLong();
    void closed();

private:
    void _run();

    std::FILE* _input;
    qsizetype _maxLineBytes;
    std::unique_ptr<QThread> _thread;
};

} // namespace brisklane
