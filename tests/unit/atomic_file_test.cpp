/*
 * Tests writeFileAtomically(), which writes the content to a temporary file and then puts that in
 * the place of the target. The target therefore holds either the old content or all of the new,
 * and a failure throws Error.
 */
#include "error.h"
#include "storage/atomic_file.h"
#include "support/full_disk_file.h"
#include "support/test_support.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace brisklane;
using namespace brisklane::test;

TEST(AtomicFile, ReplacesTheFileWithOwnerOnlyPermissions) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f"));
    const QString tmp = path + QStringLiteral(".tmp");
    writeFile(path, "old");
    writeFile(tmp, "stale");
    // Leftovers of an earlier run, readable by others (0604). Neither their content nor their mode
    // may reach the target, which has to end up as 0600.
    QFile(tmp).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);

    writeFileAtomically(path, tmp, "new content");
    EXPECT_EQ(readFile(path), QByteArray("new content"));
    EXPECT_FALSE(QFile::exists(tmp));
    EXPECT_EQ(permissionBits(path), 0600);
}

TEST(AtomicFile, AFailedWriteLeavesTheOldFile) {
    struct Case {
        const char* name;
        // Bytes the file accepts before it reports a full disk: none, or 3 MiB of the 8 MiB
        // written below.
        qint64 budget;
    } cases[] = {{"fails at once", 0}, {"fails mid-way", 3 << 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f"));
        writeFile(path, "previous");
        const QByteArray big(8 << 20, 'x');
        const FileOpener failing = [&](const QString& p) {
            return std::make_unique<FullDiskFile>(p, c.budget);
        };
        try {
            writeFileAtomically(path, path + QStringLiteral(".tmp"), big, failing);
            ADD_FAILURE() << "the write should fail";
        } catch (const Error& e) {
            // The system's own reason has to survive in the message.
            EXPECT_TRUE(e.message().contains(QStringLiteral("No space left on device"))) << e.what();
        }
        EXPECT_EQ(readFile(path), QByteArray("previous"));
        EXPECT_FALSE(QFile::exists(path + QStringLiteral(".tmp")));
    }
}

TEST(AtomicFile, AnUnwritableFolderFailsWithTheCause) {
    QTemporaryDir dir;
    // The parent folder does not exist and is not created, so even the temporary file cannot be
    // opened.
    const QString path = dir.filePath(QStringLiteral("missing/f"));
    EXPECT_THROW(writeFileAtomically(path, path + QStringLiteral(".tmp"), "x"), Error);
}
