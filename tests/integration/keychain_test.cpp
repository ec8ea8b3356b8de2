/*
 * Puts the back end chosen by `createOsKeychain` through writing, reading, replacing and removing
 * entries, then checks how entry names become file names and what the file back end leaves on
 * disk. Fixture tests get a fresh temporary folder, whose random name also goes into their entry
 * names. Keychain operations are asynchronous, so each is awaited before the next step relies on
 * it.
 */
#include "security/os_keychain.h"
#include "support/test_support.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace brisklane;
using namespace brisklane::test;

// One suite for every keychain back end. CTest runs it once with BRISKLANE_KEYCHAIN=file and once against a
// real gnome-keyring-daemon in a private D-Bus session (BRISKLANE_KEYCHAIN=secret-service).
class KeychainTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp also keeps the test body from running, so `keychain` is never used
        // while still null.
        if (qEnvironmentVariable("BRISKLANE_KEYCHAIN") == QLatin1String("secret-service") &&
            qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no D-Bus session: run through tests/support/with_keyring.sh";
        keychain = createOsKeychain(dir.path());
    }

    // Entry names unique to this run, so a shared keyring never sees leftovers of another test.
    QString name(const char* base) const { return QString::fromLatin1(base) + QStringLiteral(".") + suffix; }

    QTemporaryDir dir;
    // Initialised from `dir`, so it must stay declared after it. A folder "/tmp/t-Ab12" gives
    // "t-Ab12", and `name("a")` becomes "a.t-Ab12".
    QString suffix = QDir(dir.path()).dirName();
    std::unique_ptr<OsKeychain> keychain;
};

TEST_F(KeychainTest, WriteReadReplaceRemove) {
    const QString entry = name("brisklane.vault.key.v1");
    EXPECT_EQ(await(keychain->read(entry)), std::nullopt);

    // The second and third values overwrite the one before, which tests replacing. They also cover
    // non-ASCII text, a line break and a long value.
    const QString values[] = {QStringLiteral("first"), QStringLiteral("zweite Zeile ü\nmit Umbruch"),
                              QString(4096, QLatin1Char('k'))};
    for (const QString& value : values) {
        await(keychain->write(entry, value));
        EXPECT_EQ(await(keychain->read(entry)), value);
    }
    await(keychain->remove(entry));
    EXPECT_EQ(await(keychain->read(entry)), std::nullopt);
    await(keychain->remove(entry)); // removing a missing entry is not an error
}

TEST_F(KeychainTest, EntriesAreIndependent) {
    await(keychain->write(name("a"), QStringLiteral("1")));
    await(keychain->write(name("b"), QStringLiteral("2")));
    await(keychain->remove(name("a")));
    EXPECT_EQ(await(keychain->read(name("b"))), QStringLiteral("2"));
    // Removed as well, so that a shared keyring keeps nothing from this test.
    await(keychain->remove(name("b")));
}

TEST(KeychainNames, EntryFileNames) {
    struct Case {
        const char* name;
        const char* file;
    } cases[] = {
        {"brisklane.pin.v1", "brisklane.pin.v1.key"},
        {"brisklane.vault.key.v1", "brisklane.vault.key.v1.key"},
        {"a/b c", "a_b_c.key"},
        {"..\\x:y", ".._x_y.key"},
        {"ü-_", "_-_.key"},
    };
    // Slash, backslash, colon and space each become `_`, so a name cannot lead into another
    // folder, while dots and hyphens stay. "ü" gives one `_` although it is two bytes in UTF-8:
    // replacement goes by character.
    for (const Case& c : cases)
        EXPECT_EQ(OsKeychain::entryFileName(QString::fromUtf8(c.name)).toStdString(), c.file) << c.name;
}

TEST(FileKeychainFiles, AreOwnerOnly) {
    if (qEnvironmentVariable("BRISKLANE_KEYCHAIN") != QLatin1String("file"))
        GTEST_SKIP() << "file back end only";
    QTemporaryDir dir;
    auto keychain = createOsKeychain(dir.path());
    await(keychain->write(QStringLiteral("brisklane.pin.v1"), QStringLiteral("x")));
    // Octal 0600: the owner may read and write, group and others have no access.
    EXPECT_EQ(permissionBits(QDir(dir.path()).filePath(QStringLiteral("brisklane.pin.v1.key"))), 0600);
    EXPECT_EQ(readFile(QDir(dir.path()).filePath(QStringLiteral("brisklane.pin.v1.key"))), QByteArray("x"));
}
