// Fuzz target for the OpenSSH client configuration reader: the input is one configuration file (its Include
// lines may name itself or other files, which the reader must bound), read for its host aliases; every line
// is also split on its own.

#include "sshconfig/ssh_config_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir home;
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QByteArray& line : text.split('\n'))
        (void)brisklane::sshconfig::splitConfigLine(QString::fromUtf8(line));
    QDir(home.path()).mkpath(QStringLiteral(".ssh"));
    const QString path = home.filePath(QStringLiteral(".ssh/config"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    file.write(text);
    file.close();
    const QStringList aliases =
        brisklane::sshconfig::hostAliases(path, home.path(), brisklane::sshconfig::ConfigScope::user);
    if (aliases.size() > brisklane::sshconfig::maxAliases)
        __builtin_trap();
    return 0;
}
