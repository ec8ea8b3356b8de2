#pragma once

#include <QString>
#include <QStringList>

namespace brisklane {

// Reads OpenSSH client configuration files for the names their `Host` lines give, following `Include` the way
// ssh does. Nothing else of the files is interpreted: what an alias resolves to is asked of ssh itself
// (`ssh -G`), so that Match blocks, defaults and the order of precedence are OpenSSH's own.
//
// Limits: a file larger than `maxConfigFileBytes` is skipped, includes nest at most `maxIncludeDepth` deep
// (ssh's own limit), at most `maxAliases` names are given, and one reading takes in at most
// `maxConfigFiles` files and `maxConfigBytesInAll` bytes. Each file is read once: a file that includes
// itself, or two Include lines that match each other, would otherwise be read twice per level, 2^16 times at
// the depth limit.
namespace sshconfig {

inline constexpr qint64 maxConfigFileBytes = 1024 * 1024;
inline constexpr int maxIncludeDepth = 16;
inline constexpr int maxAliases = 1000;
inline constexpr int maxConfigFiles = 256;
inline constexpr qint64 maxConfigBytesInAll = 16 * 1024 * 1024;

// Where relative `Include` paths of a file are taken from: ~/.ssh for the user's files (also a file given
// with -F), /etc/ssh for the system-wide file.
enum class ConfigScope { user, system };

// The words of one configuration line as ssh splits them: separated by blanks, double-quoted words may hold
// blanks, a word that starts with "#" ends the line. The keyword may be joined to its first argument by "=".
QStringList splitConfigLine(const QString& line);

// A `Host` pattern that names one host: no "*" or "?" and not negated with "!".
bool isPlainAlias(const QString& pattern);

// The plain aliases of `file` and of every file it includes, in the order ssh reads them, each once. `home`
// is the directory "~" stands for (ssh takes it from the user database, not from $HOME). A missing or
// unreadable file gives nothing, as ssh skips an Include that matches no file.
QStringList hostAliases(const QString& file, const QString& home, ConfigScope scope);

// The files an Include argument names, sorted as glob(3) sorts them: "~" expanded, a relative path taken
// under ~/.ssh (user scope) or /etc/ssh (system scope), "*", "?" and "[...]" matched in every path segment.
QStringList includedFiles(const QString& argument, const QString& home, ConfigScope scope);

} // namespace sshconfig
} // namespace brisklane
