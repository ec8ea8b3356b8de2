// Fuzz target for the known_hosts reader: the input is one known_hosts file, looked up for a plain name and
// for a name on another port; every host field is also matched on its own (hashed and pattern forms).

#include "sshconfig/known_hosts.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir dir;
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QByteArray& line : text.split('\n'))
        (void)brisklane::sshconfig::knownHostsFieldMatches(QString::fromUtf8(line.split(' ').first()),
                                                           QStringLiteral("example.org"));
    const QString path = dir.filePath(QStringLiteral("known_hosts"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    file.write(text);
    file.close();
    for (const QString& name : {QStringLiteral("example.org"), QStringLiteral("[10.0.0.1]:2222")}) {
        const auto keys = brisklane::sshconfig::knownHostKeys({path}, name);
        (void)brisklane::sshconfig::pinnedFingerprint(keys);
    }
    return 0;
}
