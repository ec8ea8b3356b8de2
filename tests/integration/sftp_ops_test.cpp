/*
 * Tests SftpOps and the types it works with, first without a server and then against a real sshd.
 * The server tests share a fixture that makes a new folder in the test account's home and removes
 * it afterwards. They set up files with shell commands through the pool, call SftpOps, and mostly
 * check the outcome with shell commands again, so that a check does not rest on the operation it
 * is checking. Two tests look at the connection itself, its response during a download and the
 * recovery after it closes, and the last fixture runs an sshd whose PATH has no zip.
 */
#include "error.h"
#include "sftp/remote_entry.h"
#include "sftp/sftp_ops.h"
#include "sftp/text_file.h"
#include "ssh/ssh_channel.h"
#include "ssh/ssh_connection.h"
#include "ssh/ssh_pool.h"
#include "ssh_test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <csignal>

using namespace brisklane;
using namespace brisklane::test;
using namespace std::chrono_literals;

namespace {

// Waits for a task that is expected to fail and gives its message, or an empty string when it
// succeeded. Just Error is caught; another exception passes through and fails the test.
template <typename T>
QString errorOf(QCoro::Task<T>&& task) {
    try {
        await(std::move(task));
    } catch (const Error& error) {
        return error.message();
    }
    return {};
}

// The order is kept, so comparing the result also checks how the listing was sorted.
QStringList namesOf(const QList<RemoteEntry>& entries) {
    QStringList names;
    for (const RemoteEntry& entry : entries)
        names << entry.name();
    return names;
}

// The pointer leads into the caller's list: it is good only while that list lives unchanged, so
// the list must not be a temporary that ends before the pointer is used. A missing name gives
// null.
const RemoteEntry* find(const QList<RemoteEntry>& entries, const QString& name) {
    for (const RemoteEntry& entry : entries) {
        if (entry.name() == name)
            return &entry;
    }
    return nullptr;
}

QByteArray randomBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    // A fixed seed gives the same sequence of words in each run, so a failed transfer can be
    // repeated.
    QRandomGenerator generator(42);
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

} // namespace

// Pure parts: no server needed.

TEST(RemoteEntryTest, DerivesTypePermissionsAndArchiveFromTheRawEntry) {
    struct Case {
        const char* name;
        std::optional<quint32> mode;
        bool isDir, isLink, isArchive;
        const char* permissions;
    };
    // The type comes from the high bits of the mode, as in stat: 0100000 for a regular file,
    // 040000 for a folder, 0120000 for a link. Just the low nine bits become the permission text,
    // so 0104777 reads like 0777. The archive suffix is matched in any case, but only at the end
    // of the name: "a.rar.txt" is none.
    const Case cases[] = {
        {"notes.txt", 0100644, false, false, false, "rw-r--r--"},
        {"bin", 040755, true, false, false, "rwxr-xr-x"},
        {"site.tar.gz", 0104777, false, false, true, "rwxrwxrwx"}, // set-id bits not shown
        {"current", 0120777, false, true, false, "rwxrwxrwx"},
        {"backup.zip", 040700, true, false, false, "rwx------"}, // a folder is never an archive
        {"DUMP.SQL.GZ", std::nullopt, false, false, true, ""},   // no mode: neither folder nor link
        {"x.7z", 0100000, false, false, true, "---------"},
        {"a.rar.txt", 0100600, false, false, false, "rw-------"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RemoteEntry entry(QStringLiteral("/srv"), QString::fromLatin1(c.name), 10, c.mode, 0);
        EXPECT_EQ(entry.isDir(), c.isDir);
        EXPECT_EQ(entry.isLink(), c.isLink);
        EXPECT_EQ(entry.isArchive(), c.isArchive);
        EXPECT_EQ(entry.permissions(), QString::fromLatin1(c.permissions));
    }
}

// A folder with or without a final slash must give one slash in the joined path. Going up from
// "/etc" stops at "/", and a bare name has "." as its parent, as with dirname.
TEST(RemoteEntryTest, JoinsAndSplitsPosixPaths) {
    EXPECT_EQ(RemoteEntry(QStringLiteral("/"), QStringLiteral("etc"), 0, {}, {}).path(),
              QStringLiteral("/etc"));
    EXPECT_EQ(RemoteEntry(QStringLiteral("/home/"), QStringLiteral("u"), 0, {}, {}).path(),
              QStringLiteral("/home/u"));
    EXPECT_EQ(RemoteEntry(QStringLiteral("/home"), QStringLiteral("u"), 0, {}, {}).path(),
              QStringLiteral("/home/u"));
    EXPECT_EQ(RemoteEntry::parentPath(QStringLiteral("/srv/logs.tar.gz")), QStringLiteral("/srv"));
    EXPECT_EQ(RemoteEntry::parentPath(QStringLiteral("/etc")), QStringLiteral("/"));
    EXPECT_EQ(RemoteEntry::parentPath(QStringLiteral("file")), QStringLiteral("."));
}

TEST(RemoteEntryTest, ModificationTimeIsTheServersUtcSecondsInLocalTime) {
    const RemoteEntry entry(QStringLiteral("/"), QStringLiteral("f"), 0, 0100644, 1700000000);
    ASSERT_TRUE(entry.mtime());
    // Seconds since the epoch do not depend on the time zone, so this holds wherever the test
    // runs, while the next check makes sure the value is shown in local time.
    EXPECT_EQ(entry.mtime()->toSecsSinceEpoch(), 1700000000);
    EXPECT_EQ(entry.mtime()->timeSpec(), Qt::LocalTime);
    EXPECT_FALSE(RemoteEntry(QStringLiteral("/"), QStringLiteral("f"), 0, 0100644, std::nullopt).mtime());
}

// Order matters in the code under test: ".tar.gz" has to be tried before ".gz", or "site.tar.gz"
// would become "site.tar". "dump.sql.gz" loses just its last suffix, and "zip" without a dot is a
// name, not a suffix.
TEST(SftpOpsNamesTest, StripsTheFirstMatchingArchiveSuffixKeepingCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"site.tar.gz", "site"},
        {"Site.TAR.GZ", "Site"},
        {"a.tar.bz2", "a"},
        {"a.tar.xz", "a"},
        {"a.tgz", "a"},
        {"a.tbz2", "a"},
        {"a.txz", "a"},
        {"a.zip", "a"},
        {"a.tar", "a"},
        {"a.7z", "a"},
        {"a.rar", "a"},
        {"dump.sql.gz", "dump.sql"},
        {"notes.txt", "notes.txt"},
        {"zip", "zip"},
    };
    for (const auto& [name, stripped] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(SftpOps::_stripArchiveExt(QString::fromLatin1(name)), QString::fromLatin1(stripped));
    }
}

TEST(SftpOpsNamesTest, RefusesNamesThatLeaveTheLocalFolder) {
    // On Windows a backslash separates folders and "C:" names a drive, so such names could lead
    // out of the target folder. On other systems both are ordinary characters and the names must
    // stay usable.
    const bool backslashSeparates = QDir::separator() == QLatin1Char('\\');
    const std::pair<const char*, bool> cases[] = {
        {"report.txt", true},
        {".hidden", true},
        {"..", false},
        {".", false},
        {"", false},
        {"a/b", false},
        {"../etc", false},
        {"a\\b", !backslashSeparates},
        {"C:evil", !backslashSeparates},
        {"..\\x", !backslashSeparates},
    };
    for (const auto& [name, safe] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(SftpOps::_isSafeLocalName(QString::fromLatin1(name)), safe);
    }
}

TEST(SftpOpsNamesTest, FreeNameNumbersTheStemAndKeepsTheSuffix) {
    // "(2)" is taken for two of the names, so the count has to go on to 3. The plain names are not
    // in the list, yet they get a number as well: the function looks for a numbered name and does
    // not give back the one it was passed.
    const QStringList taken = {QStringLiteral("report (2).txt"), QStringLiteral("site (2).tar.gz")};
    const auto isTaken = [&](const QString& name) { return taken.contains(name); };
    // ".tar.gz" counts as one suffix, otherwise just the last dot does, and a leading dot as in
    // ".profile" starts the stem.
    const std::pair<const char*, const char*> cases[] = {
        {"report.txt", "report (3).txt"}, {"site.tar.gz", "site (3).tar.gz"},
        {"Makefile", "Makefile (2)"},     {".profile", ".profile (2)"},
        {"a.b.c", "a.b (2).c"},
    };
    for (const auto& [name, free] : cases)
        EXPECT_EQ(SftpOps::_freeName(QString::fromLatin1(name), isTaken), QString::fromLatin1(free)) << name;
}

// Open, change one line (or none), save: every byte the edit did not touch is as it was.
TEST(TextFileTest, SavingKeepsLineEndingsAndUntouchedBytes) {
    // Line numbers start at 0, and the edits see "\n" as the only line end, as an editor would.
    // The text pointer is captured as it is, which works because the callers pass string literals.
    const auto replaceLine = [](int index, const char* with) {
        return [index, with](const QString& text) {
            QStringList lines = text.split(QLatin1Char('\n'));
            lines[index] = QString::fromUtf8(with);
            return lines.join(QLatin1Char('\n'));
        };
    };
    // An index equal to the number of lines appends: "a\nb" has two lines, so inserting at 2 puts
    // the new one last.
    const auto insertLine = [](int index, const char* line) {
        return [index, line](const QString& text) {
            QStringList lines = text.split(QLatin1Char('\n'));
            lines.insert(index, QString::fromUtf8(line));
            return lines.join(QLatin1Char('\n'));
        };
    };
    // Removes the line together with one line break, so in the mixed case the lines before and
    // after must keep their own endings.
    const auto removeLine = [](int index) {
        return [index](const QString& text) {
            QStringList lines = text.split(QLatin1Char('\n'));
            lines.removeAt(index);
            return lines.join(QLatin1Char('\n'));
        };
    };
    const auto unchanged = [](const QString& text) { return text; };
    struct Case {
        const char* name;
        QByteArray bytes;
        std::function<QString(const QString&)> edit;
        QByteArray expected;
    };
    // A changed line keeps the ending it had, even between lines that end otherwise, and an added
    // line takes the ending used around it, or "\n" in an empty file. Literals are split after
    // \xA0 and \xBF because a following "a" or "b" would be read as part of the hex escape. The
    // case with a NUL gives its length of 10, since a plain C string would end at that byte.
    const Case cases[] = {
        {"CRLF untouched", "a\r\nb\r\n", unchanged, "a\r\nb\r\n"},
        {"CRLF", "a\r\nb\r\nc\r\n", replaceLine(1, "X"), "a\r\nX\r\nc\r\n"},
        {"LF", "a\nb\n", replaceLine(0, "X"), "X\nb\n"},
        {"mixed endings", "a\r\nb\nc\rd", replaceLine(1, "X"), "a\r\nX\nc\rd"},
        {"no final newline", "a\r\nb", replaceLine(1, "X"), "a\r\nX"},
        {"line added to CRLF", "a\r\nb\r\n", insertLine(1, "new"), "a\r\nnew\r\nb\r\n"},
        {"line added at the end", "a\r\nb", insertLine(2, "c"), "a\r\nb\r\nc"},
        {"line removed", "a\r\nb\nc\r\n", removeLine(1), "a\r\nc\r\n"},
        {"no-break space on another line",
         "n\xC2\xA0"
         "b\r\nline\r\n",
         replaceLine(1, "X"),
         "n\xC2\xA0"
         "b\r\nX\r\n"},
        {"no-break space on the edited line",
         "a\nn\xC2\xA0"
         "b\n",
         replaceLine(1, "n\xC2\xA0"
                        "c"),
         "a\nn\xC2\xA0"
         "c\n"},
        {"byte-order mark",
         "\xEF\xBB\xBF"
         "a\r\nb",
         replaceLine(0, "X"),
         "\xEF\xBB\xBF"
         "X\r\nb"},
        {"tabs, NUL and trailing spaces", QByteArray("a\t \0b  \r\nc", 10), replaceLine(1, "X"),
         QByteArray("a\t \0b  \r\nX", 10)},
        {"empty file", "", insertLine(0, "first"), "first\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<TextFile> file = TextFile::decode(c.bytes);
        ASSERT_TRUE(file.has_value());
        // The original endings are kept outside the text, so code that edits it can split at "\n"
        // alone.
        EXPECT_FALSE(file->text().contains(QLatin1Char('\r')));
        EXPECT_EQ(file->encode(file->text()), c.bytes) << "unchanged text gives the same bytes";
        EXPECT_EQ(file->encode(c.edit(file->text())), c.expected);
    }

    // Bytes that are not UTF-8 cannot round-trip through text: no TextFile for them.
    for (const QByteArray& bytes : {QByteArray("caf\xE9\r\n"), QByteArray("\xC3\x28"), QByteArray("\xC0\xAF"),
                                    QByteArray("\xED\xA0\x80"), QByteArray("ok\xF0\x9F\x98")}) {
        SCOPED_TRACE(bytes.toHex().toStdString());
        // Replacement characters would be written back as other bytes on saving, which would
        // change parts of the file that nobody edited. The samples include a sequence with a wrong
        // second byte and a character cut off at the end.
        EXPECT_FALSE(TextFile::decode(bytes).has_value());
    }
}

// Against a real sshd, in a fresh folder in the test account's home.
class SftpOpsTest : public SshTest {
protected:
    void SetUp() override {
        SshTest::SetUp();
        if (IsSkipped())
            return;
        hostId = addHost(sshd->host());
        // The remote shell expands $HOME and mktemp fills in the X's, so runs do not share a
        // folder. Without trimmed() each path built from root would contain mktemp's newline.
        root = sh(QStringLiteral("mktemp -d \"$HOME/sftp-test.XXXXXX\"")).trimmed();
        // With an empty root, at("x") would be "/x" and the tests would work in the server's top
        // folder.
        ASSERT_FALSE(root.isEmpty());
    }
    void TearDown() override {
        // TearDown also runs after a skipped or failed SetUp. root is still empty then, and there
        // may be no server to send a command to.
        if (!root.isEmpty())
            sh(QStringLiteral("rm -rf -- ") + SshPool::shQuote(root));
    }

    // Runs a shell command as the test account; fails the test unless it exits 0.
    QString sh(const QString& command) {
        // The check does not stop the function: the output is returned even when the command
        // failed. A command that may end with another status therefore adds "|| true".
        const ExecResult result = await(pool.exec(hostId, command));
        EXPECT_EQ(result.exitCode, 0) << command.toStdString() << ": " << result.stderr.toStdString();
        return result.stdout;
    }
    QString at(const QString& name) const { return root + QLatin1Char('/') + name; }
    // q() is for paths put into a shell command and at() for paths passed to SftpOps, which must
    // get the name as it is, without quotes.
    QString q(const QString& name) const { return SshPool::shQuote(at(name)); }

    SshPool pool{store};
    QString hostId;
    QString root;
    QTemporaryDir local;

    // A test that has to reach the time-out passes a short one; the others keep the default.
    SftpOps makeOps(std::chrono::milliseconds runTimeout = SftpOps::defaultRunTimeout) {
        return SftpOps(hostId, pool, runTimeout);
    }
};

TEST_F(SftpOpsTest, ListsRootAndHomeWithPosixJoinsAndGivesTheLoginDirectory) {
    SftpOps ops = makeOps();
    const QList<RemoteEntry> top = await(ops.list(QStringLiteral("/")));
    const RemoteEntry* etc = find(top, QStringLiteral("etc"));
    ASSERT_TRUE(etc);
    EXPECT_EQ(etc->path(), QStringLiteral("/etc"));
    EXPECT_TRUE(etc->isDir());
    // SFTP servers usually send these two names with a listing, so they have to be filtered out;
    // otherwise walking a tree would go round in circles or climb out of it.
    EXPECT_FALSE(find(top, QStringLiteral(".")) || find(top, QStringLiteral("..")));

    // The final slash is deliberate: the joined path below must not have two.
    const QList<RemoteEntry> homes = await(ops.list(QStringLiteral("/home/")));
    const RemoteEntry* mine = find(homes, QString::fromLatin1(SshdFixture::user));
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->path(), QStringLiteral("/home/") + QString::fromLatin1(SshdFixture::user));

    EXPECT_EQ(await(ops.home()), QStringLiteral("/home/") + QString::fromLatin1(SshdFixture::user));
}

TEST_F(SftpOpsTest, ListsFoldersFirstThenByLowerCasedNameAndDescribesEachEntry) {
    // Modes are set explicitly so that the account's umask does not matter, and the time of B is
    // set last, since writing to it would change the time again.
    sh(QStringLiteral(
           "cd %1 && printf 12345 > B && : > a && chmod 644 a B && mkdir c && ln -s c link-to-c && "
           "touch -d @1700000000 B")
           .arg(SshPool::shQuote(root)));
    SftpOps ops = makeOps();
    const QList<RemoteEntry> entries = await(ops.list(root));
    // Plain byte order would put "B" before "a". The link leads to a folder but is sorted among
    // the files, because it is not a folder itself.
    EXPECT_EQ(namesOf(entries), (QStringList{QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("B"),
                                             QStringLiteral("link-to-c")}));

    const RemoteEntry* b = find(entries, QStringLiteral("B"));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->path(), at(QStringLiteral("B")));
    EXPECT_EQ(b->size(), 5);
    EXPECT_EQ(b->mode(), 0100644u);
    EXPECT_EQ(b->permissions(), QStringLiteral("rw-r--r--"));
    ASSERT_TRUE(b->mtime());
    EXPECT_EQ(b->mtime()->toSecsSinceEpoch(), 1700000000);

    const RemoteEntry* link = find(entries, QStringLiteral("link-to-c"));
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->isLink());
    EXPECT_FALSE(link->isDir()); // the link itself, not its target
}

TEST_F(SftpOpsTest, ReadTextStopsAtTheLimitAndReplacesBytesThatAreNotUtf8) {
    // The big file is 5 MiB of 17-byte lines, cut in the middle of a line by head. The mixed file
    // has six bytes: "a", a two-byte character, "b", the invalid byte 0xFF and "c".
    sh(QStringLiteral("yes 0123456789abcdef | head -c 5242880 > %1; printf 'a\\303\\251b\\377c' > %2")
           .arg(q(QStringLiteral("big.txt")), q(QStringLiteral("mixed.txt"))));
    // Built from whole lines until it is long enough, so it can run past 5242880; the comparison
    // cuts it to the limit.
    QByteArray expected;
    while (expected.size() < 5242880)
        expected += "0123456789abcdef\n";
    SftpOps ops = makeOps();

    const QString big = await(ops.readText(at(QStringLiteral("big.txt"))));
    // The text is plain ASCII, so its number of characters equals the number of bytes read.
    EXPECT_EQ(big.size(), SftpOps::defaultReadLimit);
    EXPECT_TRUE(big.toLatin1() == expected.left(SftpOps::defaultReadLimit));

    struct Case {
        const char* name;
        qint64 maxBytes;
        QString text;
    };
    const QChar bad = QChar::ReplacementCharacter;
    // The limit counts bytes, not characters. Two bytes are "a" and the first half of the next
    // character, which can only be shown as one replacement character; with one byte the cut falls
    // between characters and nothing is replaced.
    const Case cases[] = {
        {"whole file", 100,
         QStringLiteral("a") + QChar(0xE9) + QStringLiteral("b") + bad + QStringLiteral("c")},
        {"character cut by the limit", 2, QStringLiteral("a") + bad},
        {"limit before the cut", 1, QStringLiteral("a")},
        {"limit zero", 0, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(await(ops.readText(at(QStringLiteral("mixed.txt")), c.maxBytes)), c.text);
    }
}

TEST_F(SftpOpsTest, NonAsciiTextRoundTripsByteForByte) {
    // The text has characters of one, two, three and four bytes in UTF-8, so a mix-up of
    // characters and bytes in the length would cut it.
    const QString text = QStringLiteral("Grüße, 世界 😀\nzweite Zeile\n");
    SftpOps ops = makeOps();
    await(ops.writeText(at(QStringLiteral("u.txt")), text));
    // As base64 the bytes pass through the command's output unchanged, whatever they are; -w0
    // leaves out the line breaks that would spoil the comparison.
    EXPECT_EQ(sh(QStringLiteral("base64 -w0 ") + q(QStringLiteral("u.txt"))).toLatin1(),
              text.toUtf8().toBase64());
    EXPECT_EQ(await(ops.readText(at(QStringLiteral("u.txt")))), text);

    // Writing truncates what was there.
    await(ops.writeText(at(QStringLiteral("u.txt")), QStringLiteral("kurz")));
    // The new text is shorter than the old one, so without truncation the rest of the old text
    // would follow it.
    EXPECT_EQ(await(ops.readText(at(QStringLiteral("u.txt")))), QStringLiteral("kurz"));
}

TEST_F(SftpOpsTest, UploadsAndDownloadsFilesWithProgress) {
    struct Case {
        const char* name;
        qsizetype size;
    };
    // Empty, one short piece, many pieces with a ragged end (several jobs, many requests in flight).
    const Case cases[] = {{"empty", 0}, {"small", 1000}, {"large", 9 * 1024 * 1024 + 12345}};
    SftpOps ops = makeOps();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = randomBytes(c.size);
        const QString source = QDir(local.path()).filePath(QStringLiteral("up-") + QLatin1String(c.name));
        const QString back = QDir(local.path()).filePath(QStringLiteral("down-") + QLatin1String(c.name));
        const QString remote = at(QLatin1String(c.name));
        writeFile(source, bytes);

        QList<std::pair<qint64, qint64>> upProgress;
        await(ops.uploadFile(source, remote, [&](qint64 done, qint64 total) {
            upProgress.append({done, total});
        }));
        EXPECT_EQ(sh(QStringLiteral("stat -c %s ") + SshPool::shQuote(remote)).trimmed().toLongLong(),
                  c.size);

        // For the empty case this matters most: no piece arrives to overwrite anything, so the old
        // text goes only if the file is truncated when it is opened.
        writeFile(back, "old contents that must go");
        QList<std::pair<qint64, qint64>> downProgress;
        await(ops.downloadFile(remote, back, [&](qint64 done, qint64 total) {
            downProgress.append({done, total});
        }));
        // Compared inside EXPECT_TRUE, so a failure does not print megabytes of bytes.
        EXPECT_TRUE(readFile(back) == bytes);

        for (const auto* progress : {&upProgress, &downProgress}) {
            // An empty file has no piece to report, so code that shows progress cannot count on a
            // final call there.
            if (c.size == 0) {
                EXPECT_TRUE(progress->isEmpty());
                continue;
            }
            ASSERT_FALSE(progress->isEmpty());
            EXPECT_EQ(progress->last(), std::make_pair(qint64(c.size), qint64(c.size)));
            // The first number is the running total, not the size of a piece, and it must rise
            // with each call; a repeated or late report fails.
            for (qsizetype i = 1; i < progress->size(); ++i)
                EXPECT_LT((*progress)[i - 1].first, (*progress)[i].first);
        }
        if (c.size > 1024 * 1024) { // reported per acknowledged piece, not once at the end
            EXPECT_GT(downProgress.size(), 8);
        }
    }
}

TEST_F(SftpOpsTest, UploadDirCopiesTheTreeWithoutLinks) {
    const QDir tree(QDir(local.path()).filePath(QStringLiteral("data")));
    ASSERT_TRUE(tree.mkpath(QStringLiteral("a/b")));
    ASSERT_TRUE(tree.mkpath(QStringLiteral("empty")));
    writeFile(tree.filePath(QStringLiteral("top.txt")), "top");
    writeFile(tree.filePath(QStringLiteral("a/b/deep.txt")), "deep");
    // The link leads back into the tree, so following it would copy "a" a second time under
    // another name.
    ASSERT_TRUE(QFile::link(tree.filePath(QStringLiteral("a")), tree.filePath(QStringLiteral("link-to-a"))));

    SftpOps ops = makeOps();
    QStringList progressed;
    // The parent "srv" does not exist yet, so the upload has to create it along with "data".
    await(ops.uploadDir(tree.path(), at(QStringLiteral("srv/data")), [&](qint64 done, qint64 total) {
        progressed << QStringLiteral("%1/%2").arg(done).arg(total);
    }));
    EXPECT_EQ(sh(QStringLiteral("cd %1 && find . | sort").arg(q(QStringLiteral("srv/data")))),
              QStringLiteral(".\n./a\n./a/b\n./a/b/deep.txt\n./empty\n./top.txt\n"));
    EXPECT_EQ(sh(QStringLiteral("cat ") + q(QStringLiteral("srv/data/a/b/deep.txt"))),
              QStringLiteral("deep"));
    // The order of the files is not fixed, hence the sort. The totals are those of single files, 3
    // bytes for "top" and 4 for "deep", not of the whole tree.
    progressed.sort();
    EXPECT_EQ(progressed, (QStringList{QStringLiteral("3/3"), QStringLiteral("4/4")}));
}

TEST_F(SftpOpsTest, DownloadDirCopiesTheTreeAndSkipsLinks) {
    // Both links lead out of the tree to "outside", so following one would bring in a file that
    // was not asked for. A backslash is an ordinary character in a POSIX file name, so that file
    // has to arrive under its own name.
    sh(QStringLiteral(
           "cd %1 && mkdir -p tree/sub/inner && printf one > tree/one && printf two > tree/sub/inner/two && "
           "printf x > tree/'back\\slash' && mkdir outside && printf secret > outside/s && "
           "ln -s ../outside tree/link-dir && ln -s ../outside/s tree/link-file")
           .arg(SshPool::shQuote(root)));
    SftpOps ops = makeOps();
    // Neither "new" nor "new/parent" exists, so the download has to create the folders above its
    // target.
    const QString target = QDir(local.path()).filePath(QStringLiteral("new/parent/tree"));
    int files = 0;
    await(ops.downloadDir(at(QStringLiteral("tree")), target, [&](qint64 done, qint64 total) {
        // Progress is given per file, so done reaches total once for each file that is not empty;
        // here that counts finished files.
        if (done == total)
            ++files;
    }));

    QStringList found;
    // Links copied as links would have no target here, and Qt lists such broken links only with
    // QDir::System. Without the flag they would go unnoticed.
    QDirIterator walk(target, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System,
                      QDirIterator::Subdirectories);
    while (walk.hasNext())
        found << QDir(target).relativeFilePath(walk.next());
    found.sort();
    EXPECT_EQ(found, (QStringList{QStringLiteral("back\\slash"), QStringLiteral("one"), QStringLiteral("sub"),
                                  QStringLiteral("sub/inner"), QStringLiteral("sub/inner/two")}));
    EXPECT_EQ(readFile(QDir(target).filePath(QStringLiteral("sub/inner/two"))), QByteArray("two"));
    EXPECT_EQ(files, 3);
}

TEST_F(SftpOpsTest, FailuresCarryTheServersMessageAndLeaveTheClientUsable) {
    sh(QStringLiteral("mkdir %1 && printf x > %2 && chmod 000 %2")
           .arg(q(QStringLiteral("exists")), q(QStringLiteral("locked"))));
    SftpOps ops = makeOps();
    const QString missing = at(QStringLiteral("missing"));
    const QString localFile = QDir(local.path()).filePath(QStringLiteral("f"));
    writeFile(localFile, "data");

    const QString noSuchFile = QStringLiteral("SFTP server: No such file");
    const QString denied = QStringLiteral("SFTP server: Permission denied");
    // The calls are wrapped in functions so that each starts in the loop, under its own trace, and
    // not while the table is being built.
    struct Case {
        const char* name;
        std::function<QString()> run;
        QString expected;
    };
    const Case cases[] = {
        {"list missing", [&] { return errorOf(ops.list(missing)); }, noSuchFile},
        {"read missing", [&] { return errorOf(ops.readText(missing)); }, noSuchFile},
        {"read unreadable", [&] { return errorOf(ops.readText(at(QStringLiteral("locked")))); }, denied},
        {"download missing",
         [&] { return errorOf(ops.downloadFile(missing, QDir(local.path()).filePath(QStringLiteral("g")))); },
         noSuchFile},
        {"upload into a missing folder",
         [&] { return errorOf(ops.uploadFile(localFile, missing + QStringLiteral("/f"))); }, noSuchFile},
        {"upload where writing is refused",
         [&] { return errorOf(ops.uploadFile(localFile, QStringLiteral("/f"))); }, denied},
        {"upload of a missing local file",
         [&] {
             return errorOf(ops.uploadFile(QDir(local.path()).filePath(QStringLiteral("nope")), missing));
         },
         QStringLiteral("Could not read ") + QDir(local.path()).filePath(QStringLiteral("nope")) +
             QStringLiteral(": No such file or directory")},
        {"mkdir existing", [&] { return errorOf(ops.mkdir(at(QStringLiteral("exists")))); },
         QStringLiteral("SFTP server: Failure")},
        {"rename missing", [&] { return errorOf(ops.rename(missing, at(QStringLiteral("n")))); }, noSuchFile},
        {"chmod missing", [&] { return errorOf(ops.chmod(missing, 0600)); }, noSuchFile},
    };
    // The cases run in turn on the same client, so each also shows that the failure before it left
    // the client working.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run(), c.expected);
    }

    // A local failure after the remote file was opened: the remote file is closed and the client goes on.
    sh(QStringLiteral("chmod 644 ") + q(QStringLiteral("locked")));
    EXPECT_TRUE(errorOf(ops.downloadFile(at(QStringLiteral("locked")), QStringLiteral("/nonexistent/x")))
                    .contains(QLatin1String("Could not write")));
    EXPECT_EQ(await(ops.readText(at(QStringLiteral("locked")))), QStringLiteral("x"));
    // The local disk fills up in the middle of a download.
    sh(QStringLiteral("head -c 4M /dev/zero > ") + q(QStringLiteral("zeros")));
    // On Linux, writing to /dev/full fails with "no space left", which stands in for a disk that
    // fills up.
    EXPECT_TRUE(errorOf(ops.downloadFile(at(QStringLiteral("zeros")), QStringLiteral("/dev/full")))
                    .contains(QLatin1String("Could not write the local file: No space left on device")));
    EXPECT_EQ(await(ops.readText(at(QStringLiteral("locked")))), QStringLiteral("x"));
    // A handle that was left open would show up among the descriptors of the account's processes.
    // grep exits with 1 when it counts 0, so "|| true" keeps sh() from reporting a failure in the
    // good case.
    EXPECT_EQ(sh(QStringLiteral("ls /proc/*/fd -l 2>/dev/null | grep -c -- %1 || true")
                     .arg(q(QStringLiteral("locked"))))
                  .trimmed(),
              QStringLiteral("0"));
}

// Opening a FIFO waits on the server until the other end comes, and the connection's I/O thread (its
// terminals too) would wait with it: transfers open regular files only and refuse the others at once.
TEST_F(SftpOpsTest, TransfersRefuseAFifoWithoutOpeningIt) {
    sh(QStringLiteral("mkfifo ") + q(QStringLiteral("pipe")));
    SftpOps ops = makeOps();
    const QString localFile = QDir(local.path()).filePath(QStringLiteral("f"));
    writeFile(localFile, "data");
    // Nothing opens the other end of the pipe, so an attempt to open it would wait; five seconds
    // for both calls leave room for a slow machine.
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(errorOf(ops.uploadFile(localFile, at(QStringLiteral("pipe"))))
                    .contains(QLatin1String("not a regular file")));
    EXPECT_TRUE(errorOf(ops.downloadFile(at(QStringLiteral("pipe")), localFile))
                    .contains(QLatin1String("not a regular file")));
    EXPECT_LT(clock.elapsed(), 5000);
    // The refusal has to come before the local file is opened for writing, which would have
    // emptied it.
    EXPECT_EQ(readFile(localFile), "data");
    EXPECT_EQ(await(ops.exists(at(QStringLiteral("pipe")))), true);
}

TEST_F(SftpOpsTest, FileCommands) {
    sh(QStringLiteral(
           "cd %1 && mkdir -p folder/inner && printf abc > folder/inner/f && ln -s folder link-to-folder && "
           "printf 1 > file")
           .arg(SshPool::shQuote(root)));
    SftpOps ops = makeOps();

    await(ops.mkdir(at(QStringLiteral("made"))));
    // The mode is set before the rename, so one look at "renamed" checks both: 0640 reads as
    // -rw-r-----.
    await(ops.chmod(at(QStringLiteral("file")), 0640));
    await(ops.rename(at(QStringLiteral("file")), at(QStringLiteral("renamed"))));
    // A space in the target name shows whether it stays one argument in the remote command.
    await(ops.copyRemote(at(QStringLiteral("folder")), at(QStringLiteral("copy of folder"))));
    EXPECT_EQ(sh(QStringLiteral("cd %1 && stat -c '%n %A' made renamed && cat 'copy of folder/inner/f'")
                     .arg(SshPool::shQuote(root))),
              QStringLiteral("made drwxr-xr-x\nrenamed -rw-r-----\nabc"));

    // Deleting a link to a folder removes the link, not the folder's contents; a folder goes with its
    // contents.
    const QList<RemoteEntry> entries = await(ops.list(root));
    await(ops.remove(*find(entries, QStringLiteral("link-to-folder"))));
    EXPECT_EQ(sh(QStringLiteral("cd %1 && ls -A folder/inner && ls -A").arg(SshPool::shQuote(root))),
              QStringLiteral("f\ncopy of folder\nfolder\nmade\nrenamed\n"));
    // This folder still has contents and "made" has none, so both kinds of folder are removed.
    await(ops.remove(*find(entries, QStringLiteral("copy of folder"))));
    await(ops.remove(*find(entries, QStringLiteral("made"))));
    // An entry built by hand is enough for remove; it does not have to come from a listing.
    await(ops.remove(RemoteEntry(root, QStringLiteral("renamed"), 0, 0100640, {})));
    EXPECT_EQ(sh(QStringLiteral("ls -A ") + SshPool::shQuote(root)), QStringLiteral("folder\n"));

    EXPECT_TRUE(await(ops.diskUsage(at(QStringLiteral("folder")))).endsWith(at(QStringLiteral("folder"))));
    EXPECT_EQ(await(ops.diskUsage(at(QStringLiteral("missing")))), QString()); // du fails: not an error
}

TEST_F(SftpOpsTest, UnpacksArchivesByTheirSuffixIntoANewFolderOfItsOwn) {
    // An older app.log lies next to the archives, which contain a file of the same name: unpacking
    // straight into the folder would overwrite it. dump.sql.gz is a single compressed file with no
    // tar inside, so its content has to go to a file named after the archive without ".gz".
    sh(QStringLiteral(
           "cd %1 && mkdir src && printf 'line\\n' > src/app.log && tar -czf logs.tar.gz -C src app.log && "
           "printf 'create table t;' | gzip > dump.sql.gz && (cd src && zip -q ../pack.zip app.log) && "
           "printf old > app.log")
           .arg(SshPool::shQuote(root)));
    SftpOps ops = makeOps();
    const QList<RemoteEntry> entries = await(ops.list(root));

    struct Case {
        const char* archive;
        const char* file;
        const char* contents;
    };
    const Case cases[] = {
        {"logs.tar.gz", "app.log", "line\n"},
        {"pack.zip", "app.log", "line\n"},
        {"dump.sql.gz", "dump.sql", "create table t;"},
    };
    QStringList staged;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        // unpack returns the path of the folder it made. The checks below fix what a caller can
        // count on: it lies directly in the given folder, its name starts with a dot, and it is a
        // different one for each call.
        const QString staging = await(ops.unpack(*find(entries, QLatin1String(c.archive)), root));
        EXPECT_EQ(RemoteEntry::parentPath(staging), root);
        EXPECT_TRUE(staging.section(QLatin1Char('/'), -1).startsWith(QLatin1Char('.')));
        EXPECT_FALSE(staged.contains(staging));
        staged << staging;
        EXPECT_EQ(namesOf(await(ops.list(staging))), QStringList{QLatin1String(c.file)});
        EXPECT_EQ(
            sh(QStringLiteral("cat ") + SshPool::shQuote(staging + QLatin1Char('/') + QLatin1String(c.file))),
            QLatin1String(c.contents));
    }
    EXPECT_EQ(sh(QStringLiteral("cat ") + q(QStringLiteral("app.log"))), QStringLiteral("old"))
        << "what was next to the archive is untouched";
    // gzip deletes its input when it unpacks in place, so the archive has to be read in a way that
    // keeps it.
    EXPECT_EQ(sh(QStringLiteral("test -f %1 && echo kept").arg(q(QStringLiteral("dump.sql.gz")))),
              QStringLiteral("kept\n"));

    // A failing tool fails with its message on standard error and leaves no folder behind.
    sh(QStringLiteral("printf 'not an archive' > ") + q(QStringLiteral("broken.tgz")));
    // Comparing the listing before and after would reveal a hidden unpacking folder as well,
    // because ls -A includes names that start with a dot.
    const QString before = sh(QStringLiteral("ls -A ") + SshPool::shQuote(root));
    EXPECT_FALSE(errorOf(ops.unpack(RemoteEntry(root, QStringLiteral("broken.tgz"), 14, 0100644, {}), root))
                     .isEmpty());
    EXPECT_EQ(sh(QStringLiteral("ls -A ") + SshPool::shQuote(root)), before);
}

// Names that look like options or shell syntax reach every command as plain operands.
TEST_F(SftpOpsTest, HostileNamesAreOperandsOfEveryCommand) {
    const QStringList names = {
        QStringLiteral("--checkpoint=1"),
        QStringLiteral("--checkpoint-action=exec=sh x.sh"),
        QStringLiteral("-rf"),
        QStringLiteral("-"),
        QStringLiteral("-T x.sh"),
        QStringLiteral("a b"),
        QStringLiteral("it's"),
        QStringLiteral("\"quoted\""),
        QStringLiteral("new\nline"),
        QStringLiteral("$(touch pwned)"),
        QStringLiteral("`touch pwned`"),
        QStringLiteral("host:file"),
        QStringLiteral("x.sh"),
    };
    // The script that an option smuggled in through a name would run.
    const QString marker = at(QStringLiteral("RAN"));
    SftpOps ops = makeOps();
    await(ops.mkdir(at(QStringLiteral("src"))));
    for (const QString& name : names) {
        const QString path = at(QStringLiteral("src/") + name);
        // Each file contains its own name, so contents that end up under the wrong name are
        // noticed. x.sh contains a command that creates the marker, and the tar options among the
        // names would run it.
        await(ops.writeText(path, name == QLatin1String("x.sh")
                                      ? QStringLiteral("touch ") + SshPool::shQuote(marker)
                                      : name));
    }
    // Each archive's members and their contents, read by python.
    const QString readZip =
        QStringLiteral("python3 -c 'import sys,zipfile,json; z=zipfile.ZipFile(sys.argv[1]); "
                       "print(json.dumps(sorted((n, z.read(n).decode()) for n in z.namelist())))' ");
    // The JSON output keeps a name with a newline on one line and needs no knowledge of how the
    // archive tools themselves print odd names.
    const QString readTar = QStringLiteral(
        "python3 -c 'import sys,tarfile,json; t=tarfile.open(sys.argv[1]); "
        "print(json.dumps(sorted((m.name, t.extractfile(m).read().decode()) for m in t.getmembers())))' ");
    QList<std::pair<QString, QString>> pairs;
    for (const QString& name : names)
        pairs.append({name, name == QLatin1String("x.sh")
                                ? QStringLiteral("touch ") + SshPool::shQuote(marker)
                                : name});
    // Python sorts its pairs by name and then by contents, and so does this; for ASCII names both
    // orders agree.
    std::sort(pairs.begin(), pairs.end());
    const QList<RemoteEntry> entries = await(ops.list(at(QStringLiteral("src"))));
    ASSERT_EQ(entries.size(), names.size());

    for (const char* archive : {"out.tar.gz", "out.zip"}) {
        SCOPED_TRACE(archive);
        await(ops.compress(entries, at(QLatin1String(archive))));
        const QString listing =
            sh((QLatin1String(archive).endsWith(QLatin1String(".zip")) ? readZip : readTar) +
               q(QLatin1String(archive)));
        // Builds the exact text that python prints, with ", " between items and the newline that
        // print adds.
        QString json = QStringLiteral("[");
        for (const auto& [name, contents] : pairs) {
            if (json.size() > 1)
                json += QStringLiteral(", ");
            // json.dumps of a short ASCII string: quotes, backslashes and the newline escaped.
            auto quote = [](QString text) {
                // Backslashes have to be doubled first. Done last, the step would also double the
                // ones added for quotes and newlines, and \" would become \\".
                text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
                text.replace(QLatin1Char('"'), QStringLiteral("\\\""));
                text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
                return QLatin1Char('"') + text + QLatin1Char('"');
            };
            json +=
                QLatin1Char('[') + quote(name) + QStringLiteral(", ") + quote(contents) + QLatin1Char(']');
        }
        json += QStringLiteral("]\n");
        EXPECT_EQ(listing, json);
    }
    // Back out of the tar, byte for byte.
    const QList<RemoteEntry> top = await(ops.list(root));
    // The list is fetched again because the archives did not exist when the entries were read.
    const QString staging = await(ops.unpack(*find(top, QStringLiteral("out.tar.gz")), root));
    QStringList unpacked = namesOf(await(ops.list(staging)));
    QStringList sorted = names;
    unpacked.sort();
    sorted.sort();
    EXPECT_EQ(unpacked, sorted);

    // Copy, size and delete of each name.
    for (const RemoteEntry& entry : entries) {
        SCOPED_TRACE(entry.name().toStdString());
        // The source folder's own path comes first, so a name like "-rf" is never the start of the
        // argument here; quotes, newlines and "$(…)" still have to get through the shell.
        await(ops.copyRemote(entry.path(), entry.path() + QStringLiteral(".copy")));
        EXPECT_EQ(await(ops.readText(entry.path() + QStringLiteral(".copy"))),
                  await(ops.readText(entry.path())));
        EXPECT_FALSE(await(ops.diskUsage(entry.path())).isEmpty());
    }
    for (const RemoteEntry& entry : entries)
        await(ops.remove(entry));
    // entries was read before the copies were made, so the loop removes the originals alone and
    // leaves one copy for each name.
    EXPECT_EQ(await(ops.list(at(QStringLiteral("src")))).size(), names.size()) << "only the copies are left";

    EXPECT_EQ(sh(QStringLiteral("ls -A %1 | grep -c -e RAN -e pwned || true").arg(SshPool::shQuote(root)))
                  .trimmed(),
              QStringLiteral("0"));
    // A remote command starts in the login folder, so a touch that got run would leave its file
    // there and not in the test folder.
    EXPECT_EQ(sh(QStringLiteral("ls -A ~ | grep -c pwned || true")).trimmed(), QStringLiteral("0"));
}

TEST_F(SftpOpsTest, CompressesIntoATarGzWhateverTheSuffix) {
    sh(QStringLiteral("cd %1 && mkdir 'my dir' && printf a > 'my dir/a' && printf b > \"it's\"")
           .arg(SshPool::shQuote(root)));
    SftpOps ops = makeOps();
    const QList<RemoteEntry> entries = await(ops.list(root));
    await(ops.compress(entries, at(QStringLiteral("out.tgz"))));
    // Members are stored relative to the folder they lie in, without its path, so the archive can
    // be unpacked anywhere.
    EXPECT_EQ(sh(QStringLiteral("tar -tzf %1 | sort").arg(q(QStringLiteral("out.tgz")))),
              QStringLiteral("it's\nmy dir/\nmy dir/a\n"));
}

TEST_F(SftpOpsTest, RunFailsWithStandardErrorTheExitCodeOrTheTimeOut) {
    // The short limit makes the last case end after 300 ms instead of 30 s.
    SftpOps ops = makeOps(300ms);
    // A command that succeeds must not throw; if it did, the exception would end the test here.
    await(ops._run(QStringLiteral("true")));
    // Text on standard error is preferred as the message, with the space around it removed. The
    // exit code is used only when there is no such text, as in the next case.
    EXPECT_EQ(errorOf(ops._run(QStringLiteral("echo '  went wrong  ' >&2; exit 3"))),
              QStringLiteral("went wrong"));
    EXPECT_EQ(errorOf(ops._run(QStringLiteral("exit 4"))), QStringLiteral("Command failed (4)"));
    // The message gives whole seconds, so 300 ms appears as 0s.
    EXPECT_EQ(errorOf(ops._run(QStringLiteral("sleep 30"))), QStringLiteral("[timed out after 0s]"));
}

TEST_F(SftpOpsTest, QuotesEveryPathThatEntersACommand) {
    // The quote inside the name would end a simple pair of single quotes around it, and the rest
    // would run as commands.
    const QString nasty = QStringLiteral("x'; touch pwned; echo '$(touch pwned2)");
    sh(QStringLiteral("mkdir -p %1/sub").arg(q(nasty)));
    SftpOps ops = makeOps();
    const QList<RemoteEntry> entries = await(ops.list(root));
    await(ops.copyRemote(at(nasty), at(nasty + QStringLiteral("-copy"))));
    EXPECT_EQ(await(ops.diskUsage(at(nasty))).isEmpty(), false);
    await(ops.remove(*find(entries, nasty)));
    EXPECT_EQ(sh(QStringLiteral("ls -A ") + SshPool::shQuote(root)), nasty + QStringLiteral("-copy\n"));
}

TEST_F(SftpOpsTest, TerminalOnTheSameConnectionStaysResponsiveDuringADownload) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "latency is not meaningful under AddressSanitizer";
#endif
    // truncate makes a file with no data blocks, so 300 MB cost neither time nor disk space on the
    // server.
    sh(QStringLiteral("truncate -s 300M ") + q(QStringLiteral("big")));
    SftpOps ops = makeOps();
    std::shared_ptr<SshConnection> connection = await(pool.client(hostId));
    // cat sends back whatever it receives, so it serves as the terminal: the time until a byte
    // returns is the delay a user would feel when typing.
    std::unique_ptr<SshChannel> cat = await(connection->openExec(QStringLiteral("cat")));
    QByteArray echoed;
    // The handler is connected before resume(), so no output can come in unseen.
    QObject::connect(cat.get(), &SshChannel::dataReceived,
                     [&](const QByteArray& bytes, bool) { echoed += bytes; });
    cat->resume();

    bool finished = false;
    qint64 received = 0;
    // Writing to the null device keeps the local disk from slowing the transfer, so the connection
    // stays as busy as it can be.
    auto downloading = ops.downloadFile(at(QStringLiteral("big")), QProcess::nullDevice(),
                                        [&](qint64 done, qint64) { received = done; });
    // The coroutine lambda is kept in a variable: a temporary closure would be gone while it still runs.
    auto watch = [&]() -> QCoro::Task<void> {
        co_await std::move(downloading);
        finished = true;
    };
    auto watcher = watch();
    // Measuring starts after the first progress call, when data is flowing; earlier rounds would
    // measure an idle connection.
    ASSERT_TRUE(waitUntil([&] { return received > 0; }));

    QList<qint64> latencies;
    GapMeter gaps;
    // The next byte goes out only after the last one has returned, so each round times a single
    // echo. The loop also ends with the download, since later rounds would say nothing about it.
    while (!finished && latencies.size() < 30) {
        QElapsedTimer clock;
        clock.start();
        const qsizetype before = echoed.size();
        cat->write("k");
        ASSERT_TRUE(waitUntil([&] { return echoed.size() > before; }, 5s));
        latencies << clock.elapsed();
    }
    // The download writes into local variables of this test, so it has to end before they go out
    // of scope.
    ASSERT_TRUE(waitUntil([&] { return finished; }, 120s));
    EXPECT_EQ(received, 300 * 1024 * 1024);
    ASSERT_GE(latencies.size(), 5) << "the download ended too soon to measure";
    // Once sorted, the middle element is the median and the last one the slowest echo.
    std::sort(latencies.begin(), latencies.end());
    // Generous bounds for a loaded machine and a debug build; the benchmark measures the real figures.
    EXPECT_LT(latencies[latencies.size() / 2], 50) << "median echo latency, ms";
    EXPECT_LT(latencies.last(), 250) << "slowest echo, ms";
    EXPECT_LT(gaps.longestMs(), 250) << "longest stall of the UI thread, ms";
}

TEST_F(SftpOpsTest, AConnectionEndingMidTransferFailsItAndTheNextCallReconnects) {
    sh(QStringLiteral("truncate -s 200M ") + q(QStringLiteral("big")));
    SftpOps ops = makeOps();
    // Brings up the connection and SFTP before the transfer, so the close below hits a client that
    // has already worked.
    EXPECT_EQ(await(ops.home()), QStringLiteral("/home/") + QString::fromLatin1(SshdFixture::user));
    std::shared_ptr<SshConnection> connection = await(pool.client(hostId));

    qint64 received = 0;
    const QString error =
        errorOf(ops.downloadFile(at(QStringLiteral("big")), QProcess::nullDevice(), [&](qint64 done, qint64) {
            // True exactly once: received still has the previous value here, so the condition
            // holds for the one call that crosses 8 MiB. By then the transfer is well under way,
            // with most of the 200 MiB still to come.
            if (received <= 8 * 1024 * 1024 && done > 8 * 1024 * 1024)
                connection->close();
            received = done;
        }));
    EXPECT_EQ(error, QStringLiteral("The SSH connection to 127.0.0.1 was closed"));
    EXPECT_LT(received, 200 * 1024 * 1024);
    // Gives up the test's own share of the closed connection, so that it does not keep the object
    // alive.
    connection.reset();

    // Once the pool no longer counts the host as connected, the calls below have to open a new
    // connection, and they do so through the same SftpOps object.
    ASSERT_TRUE(waitUntil([&] { return !pool.isConnected(hostId); }));
    EXPECT_FALSE(await(ops.list(root)).isEmpty());
    // A file made by truncate reads as zeros, so three bytes give three NUL characters.
    EXPECT_EQ(await(ops.readText(at(QStringLiteral("big")), 3)), QString(3, QChar(0)));
}

// A host whose PATH has no zip: compress falls back to python3's zipfile module.
class SftpWithoutZipTest : public SftpOpsTest {
protected:
    void SetUp() override {
        // This SetUp does not call the parent's, because the server needs a different
        // configuration from the start; the skip check, the store, the host and the folder are
        // therefore all handled here. The parent's TearDown still removes the folder.
        if (const QString reason = SshdFixture::skipReason(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        // Every program of /usr/bin and /bin except zip, in a folder the test account can read.
        const QString bin = QDir(tools.path()).filePath(QStringLiteral("bin"));
        QDir().mkpath(bin);
        // QTemporaryDir makes a folder that only its owner can enter. The test account is another
        // user and has to read and pass through it to reach the programs.
        QFile::setPermissions(tools.path(), QFile::permissions(tools.path()) | QFileDevice::ReadOther |
                                                QFileDevice::ExeOther);
        for (const QString& folder : {QStringLiteral("/usr/bin"), QStringLiteral("/bin")}) {
            for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::System)) {
                // Links are enough, as a program runs from its real place. Where /bin and /usr/bin
                // share a name, the second link fails because the first exists, and the result is
                // ignored.
                if (name != QLatin1String("zip"))
                    QFile::link(QDir(folder).filePath(name), QDir(bin).filePath(name));
            }
        }
        // SetEnv in the sshd configuration gives each session this PATH, so remote commands find
        // just the linked programs.
        sshd = std::make_unique<SshdFixture>(QStringList{QStringLiteral("ed25519")},
                                             QStringList{QStringLiteral("SetEnv PATH=") + bin});
        await(store.init());
        hostId = addHost(sshd->host());
        root = sh(QStringLiteral("mktemp -d \"$HOME/sftp-test.XXXXXX\"")).trimmed();
        ASSERT_FALSE(root.isEmpty());
    }

    QTemporaryDir tools;
};

TEST_F(SftpWithoutZipTest, CompressIntoZipUsesPythonsZipfile) {
    // Proves the premise: command -v exits with 1 when it finds nothing. If zip were still there,
    // the test would pass without trying the fallback.
    EXPECT_EQ(await(pool.exec(hostId, QStringLiteral("command -v zip"))).exitCode, 1);
    sh(QStringLiteral("cd %1 && mkdir site && printf i > site/index.html && printf r > readme.txt")
           .arg(SshPool::shQuote(root)));
    SftpOps ops = makeOps();
    QList<RemoteEntry> entries = await(ops.list(root));
    ASSERT_EQ(entries.size(), 2);
    await(ops.compress(entries, at(QStringLiteral("out.zip"))));
    const QString listing = sh(QStringLiteral("python3 -m zipfile -l ") + q(QStringLiteral("out.zip")));
    // The folder's contents have to be included, under a path relative to the folder being
    // compressed.
    EXPECT_TRUE(listing.contains(QLatin1String("site/index.html")));
    EXPECT_TRUE(listing.contains(QLatin1String("readme.txt")));

    // And back out.
    entries = await(ops.list(root));
    // Reading the archive back with unpack shows that what the fallback writes works with the
    // usual way of opening a zip, not just with the python module that made it.
    const QString staging = await(ops.unpack(*find(entries, QStringLiteral("out.zip")), root));
    EXPECT_EQ(sh(QStringLiteral("cat ") + SshPool::shQuote(staging + QStringLiteral("/site/index.html"))),
              QStringLiteral("i"));
}
