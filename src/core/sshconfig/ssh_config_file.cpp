/*
 * Collects host aliases from OpenSSH client configuration by scanning files depth first. Each line
 * is split into words; Host words that are plain names are kept, and Include words are turned into
 * file lists that the same scan then enters. All levels of that recursion work on one scanner
 * object, which is how the limits and the duplicate checks hold for a reading as a whole. Include
 * patterns are made absolute before they are matched against the disk.
 */
#include "sshconfig/ssh_config_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace brisklane::sshconfig {

namespace {

// "[" counts here but not in isPlainAlias(), because ssh's Host patterns know only "*" and "?".
bool hasGlob(const QString& text) {
    return text.contains(QLatin1Char('*')) || text.contains(QLatin1Char('?')) ||
           text.contains(QLatin1Char('['));
}

// "~name/..." comes back unchanged; includedFiles() then drops it because it is not absolute.
QString expandTilde(const QString& path, const QString& home) {
    if (path == QLatin1String("~"))
        return home;
    if (path.startsWith(QLatin1String("~/")))
        return home + path.mid(1);
    return path;
}

// The root of an absolute path: "/" or a drive such as "C:/".
QString rootOf(const QString& path) {
    if (path.size() >= 3 && path[1] == QLatin1Char(':') && path[2] == QLatin1Char('/'))
        return path.left(3);
    return QStringLiteral("/");
}

// Expands the glob segments of an absolute path one directory level at a time.
QStringList globPath(const QString& path) {
    const QString root = rootOf(path);
    const QStringList segments = path.mid(root.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QStringList prefixes{root};
    for (int i = 0; i < segments.size(); ++i) {
        const QString& segment = segments[i];
        // Only the last segment may match plain files; a match before it has to be a directory to
        // go deeper.
        const bool last = i == segments.size() - 1;
        QStringList next;
        for (const QString& prefix : prefixes) {
            const QString base = prefix.endsWith(QLatin1Char('/')) ? prefix : prefix + QLatin1Char('/');
            if (!hasGlob(segment)) {
                // A literal segment is added without a look at the disk, which is why the check at
                // the end is needed.
                next.append(base + segment);
                continue;
            }
            const QDir dir(base);
            // Hidden names match only a pattern that starts with a dot, as in glob(3).
            QDir::Filters filters = QDir::NoDotAndDotDot | (last ? QDir::Files | QDir::Dirs : QDir::Dirs);
            if (segment.startsWith(QLatin1Char('.')))
                filters |= QDir::Hidden;
            const QStringList names = dir.entryList(QStringList{segment}, filters, QDir::Name);
            for (const QString& name : names)
                next.append(base + name);
        }
        prefixes = next;
    }
    if (!hasGlob(path))
        return prefixes;
    QStringList existing;
    for (const QString& candidate : prefixes)
        if (QFileInfo::exists(candidate))
            existing.append(candidate);
    return existing;
}

// `seen` holds the same names as `aliases`, so that a duplicate is found without walking the list.
struct Scanner {
    QString home;
    QStringList aliases;
    QSet<QString> seen;
    QSet<QString> filesRead; // canonical paths
    qint64 bytesRead = 0;

    void scan(const QString& file, ConfigScope scope, int depth) {
        // The first file has depth 0, so a file at depth 16 is still read and one at 17 is not.
        if (depth > maxIncludeDepth || aliases.size() >= maxAliases || filesRead.size() >= maxConfigFiles)
            return;
        const QFileInfo info(file);
        // Resolves symbolic links, so two paths to one file count as the same file; it is empty
        // for a missing file.
        const QString canonical = info.canonicalFilePath();
        if (!info.isFile() || canonical.isEmpty() || filesRead.contains(canonical))
            return;
        QFile in(canonical);
        // The sizes are checked before opening. Sixteen files of exactly 1 MiB just fit the total,
        // and a file that would exceed it is skipped while a smaller one later may still fit.
        if (in.size() > maxConfigFileBytes || bytesRead + in.size() > maxConfigBytesInAll ||
            !in.open(QIODevice::ReadOnly))
            return;
        // Has to come before the lines are handled, or a file that includes itself would be
        // entered again.
        filesRead.insert(canonical);
        // The bound also holds if the file grew after its size was checked.
        const QByteArray bytes = in.read(maxConfigFileBytes);
        bytesRead += bytes.size();
        const QString text = QString::fromUtf8(bytes);
        const QStringList lines = text.split(QLatin1Char('\n'));
        for (const QString& line : lines) {
            const QStringList words = splitConfigLine(line);
            if (words.isEmpty())
                continue;
            const QString keyword = words.first().toLower();
            if (keyword == QLatin1String("host")) {
                // The limit is tested for each word because one line can name many hosts. "Host
                // web !db *.lan web" adds "web" once and nothing else.
                for (qsizetype i = 1; i < words.size() && aliases.size() < maxAliases; ++i) {
                    if (!isPlainAlias(words[i]) || seen.contains(words[i]))
                        continue;
                    seen.insert(words[i]);
                    aliases.append(words[i]);
                }
            } else if (keyword == QLatin1String("include")) {
                // Recursing in the middle of the loop puts included aliases at the place of the
                // Include line.
                for (qsizetype i = 1; i < words.size(); ++i)
                    for (const QString& included : includedFiles(words[i], home, scope))
                        scan(included, scope, depth + 1);
            }
        }
    }
};

} // namespace

// `Host="my box" web # note` gives the words "Host", "my box" and "web".
QStringList splitConfigLine(const QString& line) {
    qsizetype i = 0;
    auto skipBlanks = [&] {
        while (i < line.size() && line[i].isSpace())
            ++i;
    };
    skipBlanks();
    if (i == line.size() || line[i] == QLatin1Char('#'))
        return {};
    // The keyword ends at a blank or at "=" ("Keyword=value").
    const qsizetype keywordStart = i;
    while (i < line.size() && !line[i].isSpace() && line[i] != QLatin1Char('='))
        ++i;
    QStringList words{line.mid(keywordStart, i - keywordStart)};
    skipBlanks();
    // One "=" at most is skipped; with the blanks skipped on both sides, "Port = 22" reads like
    // "Port 22".
    if (i < line.size() && line[i] == QLatin1Char('='))
        ++i;
    while (true) {
        skipBlanks();
        // "#" starts a comment only at the start of a word, so "a#b" stays whole.
        if (i == line.size() || line[i] == QLatin1Char('#'))
            break;
        QString word;
        // Quotes switch the mode and are dropped, so a"b c"d is the one word "ab cd". A pair with
        // nothing inside gives an empty word, which isPlainAlias() rejects.
        bool quoted = false;
        for (; i < line.size(); ++i) {
            const QChar c = line[i];
            if (c == QLatin1Char('"'))
                quoted = !quoted;
            else if (!quoted && c.isSpace())
                break;
            else
                word.append(c);
        }
        words.append(word);
    }
    return words;
}

bool isPlainAlias(const QString& pattern) {
    return !pattern.isEmpty() && !pattern.contains(QLatin1Char('*')) && !pattern.contains(QLatin1Char('?')) &&
           !pattern.startsWith(QLatin1Char('!'));
}

QStringList includedFiles(const QString& argument, const QString& home, ConfigScope scope) {
    QString path = QDir::fromNativeSeparators(argument);
    if (!QDir::isAbsolutePath(path) && !path.startsWith(QLatin1Char('~')))
        path = (scope == ConfigScope::user ? QStringLiteral("~/.ssh/") : QStringLiteral("/etc/ssh/")) + path;
    path = QDir::cleanPath(expandTilde(path, QDir::fromNativeSeparators(home)));
    if (!QDir::isAbsolutePath(path))
        return {};
    return globPath(path);
}

// Each call starts with fresh counters and an empty `seen`, so a caller that joins two results has
// to drop the duplicates between them itself.
QStringList hostAliases(const QString& file, const QString& home, ConfigScope scope) {
    Scanner scanner{home, {}, {}};
    scanner.scan(file, scope, 0);
    return scanner.aliases;
}

} // namespace brisklane::sshconfig
