#pragma once

#include <QFile>

#include <algorithm>

namespace brisklane::test {

// A file that fails like a full disk once `budget` bytes have been written: the fault injected into every
// write that must not damage the file it replaces.
class FullDiskFile : public QFile {
public:
    FullDiskFile(const QString& path, qint64 budget)
        : QFile(path)
        , _budget(budget) {}

protected:
    qint64 writeData(const char* data, qint64 length) override {
        if (_budget <= 0) {
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        const qint64 n = std::min(length, _budget);
        _budget -= n;
        return QFile::writeData(data, n);
    }

private:
    qint64 _budget;
};

} // namespace brisklane::test
