/*
 * Checks the PIN lock from both sides: through its own calls, and through the keychain file that
 * holds its record. The tests share a fixture that puts a file keychain in a temporary directory,
 * so they can read what `set` wrote or plant a record for `verify` to judge. Hashes derived by
 * Python serve as the outside reference in both directions, which catches a mistake that `set` and
 * `verify` would otherwise share.
 */
#include "error.h"
#include "security/app_pin.h"
#include "security/file_keychain.h"
#include "support/test_support.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace brisklane;
using namespace brisklane::test;

namespace {

class AppPinTest : public ::testing::Test {
protected:
    // The keychain's file for the PIN record. Tests open it directly, so the entry name and the
    // extension are part of what they pin down.
    QString entryPath() const { return QDir(dir.path()).filePath(QStringLiteral("brisklane.pin.v1.key")); }

    // The order matters: the keychain needs the directory's path and the PIN needs the keychain,
    // and destruction runs the other way round.
    QTemporaryDir dir;
    FileKeychain keychain{dir.path()};
    AppPin pin{keychain};
};

} // namespace

// The last rows guard against looser checks: a regular expression ending in `$` can accept a final
// newline, and a Unicode-aware digit test accepts Arabic-Indic and fullwidth digits.
TEST(AppPinFormat, FourToEightAsciiDigits) {
    struct Case {
        const char* name;
        QString pin;
        bool valid;
    } cases[] = {
        {"four digits", QStringLiteral("1234"), true},
        {"eight digits", QStringLiteral("12345678"), true},
        {"three digits", QStringLiteral("123"), false},
        {"nine digits", QStringLiteral("123456789"), false},
        {"letter among digits", QStringLiteral("12a4"), false},
        {"leading space", QStringLiteral(" 1234"), false},
        {"trailing space", QStringLiteral("1234 "), false},
        {"trailing newline", QStringLiteral("1234\n"), false},
        {"Arabic-Indic digits", QStringLiteral("\u0661\u0662\u0663\u0664"), false},
        {"fullwidth digits", QStringLiteral("\uff11\uff12\uff13\uff14"), false},
        {"empty", QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AppPin::isValidFormat(c.pin), c.valid);
    }
}

TEST_F(AppPinTest, SetVerifyAndClear) {
    EXPECT_FALSE(await(pin.isSet()));
    EXPECT_FALSE(await(pin.verify(QStringLiteral("1234")))) << "no PIN set: never true";

    await(pin.set(QStringLiteral("1234")));
    EXPECT_TRUE(await(pin.isSet()));
    const QByteArray first = readFile(entryPath());
    EXPECT_EQ(permissionBits(entryPath()), 0600);
    // Base64(16-byte salt) ":" Base64(32-byte hash)
    const QList<QByteArray> parts = first.split(':');
    ASSERT_EQ(parts.size(), 2);
    // Base64 turns every 3 bytes, or a remainder, into 4 characters: 16 bytes make 6 groups, so 24
    // characters, and 32 bytes make 11 groups, so 44.
    EXPECT_EQ(parts[0].size(), 24);
    EXPECT_EQ(parts[1].size(), 44);

    for (const char* wrong : {"1235", "12345", "", "1234 "})
        EXPECT_FALSE(await(pin.verify(QString::fromLatin1(wrong)))) << wrong;
    EXPECT_TRUE(await(pin.verify(QStringLiteral("1234"))));

    // A fresh object reads the record from the keychain.
    AppPin reread(keychain);
    EXPECT_TRUE(await(reread.verify(QStringLiteral("1234"))));

    // The same PIN is set again on purpose: with equal input, only a new salt can make the record
    // differ.
    await(pin.set(QStringLiteral("1234")));
    EXPECT_NE(readFile(entryPath()), first) << "a fresh salt for every set";
    EXPECT_TRUE(await(pin.verify(QStringLiteral("1234"))));

    await(pin.clear());
    EXPECT_FALSE(await(pin.isSet()));
    EXPECT_FALSE(QFile::exists(entryPath()));
    await(pin.clear()); // nothing to remove: no error
}

TEST_F(AppPinTest, AWrongFormatKeepsTheOldPin) {
    await(pin.set(QStringLiteral("4321")));
    try {
        await(pin.set(QStringLiteral("12")));
        // Reached only if `set` did not throw. FAIL returns from the test, so the check of the old
        // PIN below is then skipped.
        FAIL() << "a short PIN was accepted";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), QStringLiteral("PIN must be 4-8 digits"));
    }
    EXPECT_TRUE(await(pin.verify(QStringLiteral("4321"))));
}

// Records made by an independent implementation, Python's hashlib:
//   salt = bytes.fromhex("fbefbe0102030405060708090a0bfcfd")
//   b64(salt) + ":" + b64(hashlib.pbkdf2_hmac("sha256", pin.encode(), salt, iterations, 32))
// Each row changes one thing against the record format: Base64(16-byte salt) ":" Base64(32-byte hash),
// standard alphabet with padding, nothing else. Only a well-formed record with the right PIN unlocks.
TEST_F(AppPinTest, RecordsOfAnIndependentImplementationAndTheFormatRules) {
    // The salt bytes are picked so that the text holds `+`, `/` and padding; a decoder for the
    // URL-safe alphabet, which uses `-` and `_`, would not read it as the same bytes.
    const QByteArray salt = "++++AQIDBAUGBwgJCgv8/Q==";
    const QByteArray hash1234 = "F11kLeXWsXmf3ldQpzwIlja/nDrGhid2cjE155DBd/U=";
    const QByteArray good = salt + ':' + hash1234;
    // The row with an extra byte needs a check on decoded sizes: 33 bytes also encode to 44
    // characters, just without padding, so the text is as long as a good hash. The row with 1,000
    // iterations holds a real hash of the right PIN and must still fail, because the record
    // carries no iteration count and the reader assumes its own.
    struct Case {
        const char* name;
        QByteArray record;
        const char* pin;
        bool unlocks;
    } cases[] = {
        {"Python's record, right PIN", good, "1234", true},
        {"Python's record, wrong PIN", good, "1235", false},
        {"Python's record, PIN with a trailing space", good, "1234 ", false},
        {"eight-digit PIN", salt + ":BIjSTVbfYa4hO0U9teOq852hiTrgPCm8MfENpALU2eo=", "00000000", true},
        {"made with 1,000 iterations", salt + ":X59s1D4PAPf/bROHDNg9aZhKhY2mQOZ3FhwI0Oko9Jg=", "1234", false},
        {"salt of 8 bytes", "AQIDBAUGBwg=:urATOP4DcI8BmZ3jOJY15MVYr4r8g0p6njBfshN1f9I=", "1234", false},
        {"padding left out", "++++AQIDBAUGBwgJCgv8/Q:F11kLeXWsXmf3ldQpzwIlja/nDrGhid2cjE155DBd/U", "1234",
         false},
        {"space after the colon", salt + ": " + hash1234, "1234", false},
        {"trailing newline", good + '\n', "1234", false},
        {"third part", good + ":AAAA", "1234", false},
        {"hash with an extra byte",
         salt + ':' + (QByteArray::fromBase64(hash1234) + QByteArray(1, '\0')).toBase64(), "1234", false},
        {"hash cut to 16 bytes", salt + ':' + QByteArray::fromBase64(hash1234).left(16).toBase64(), "1234",
         false},
        {"no colon", salt, "1234", false},
        {"empty parts", ":", "", false},
        {"not Base64", "!!!!:????", "1234", false},
        {"empty file", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The record goes in before the object is built, and each row gets a new object, so
        // nothing held from an earlier row can decide the result.
        writeFile(entryPath(), c.record);
        AppPin stored(keychain);
        EXPECT_EQ(await(stored.verify(QString::fromLatin1(c.pin))), c.unlocks);
    }
}

// What `set` stores is checked by another implementation: Python derives the hash from the stored salt.
TEST_F(AppPinTest, ASetRecordIsWhatAnIndependentImplementationDerives) {
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        GTEST_SKIP() << "python3 is not installed; its hashlib is the independent PBKDF2";
    // The script has this PIN written into it as `b'90210'`, so the two must change together. The
    // same goes for its 120000 iterations and the count `set` uses.
    await(pin.set(QStringLiteral("90210")));
    const QByteArray record = readFile(entryPath());
    QProcess process;
    // Only the salt is handed over. The script derives the hash itself and prints salt, colon and
    // hash without a line end, so its output can be compared with the file byte for byte.
    process.start(python,
                  {QStringLiteral("-c"),
                   QStringLiteral("import base64, hashlib, sys\n"
                                  "salt = base64.b64decode(sys.argv[1], validate=True)\n"
                                  "assert len(salt) == 16\n"
                                  "digest = hashlib.pbkdf2_hmac('sha256', b'90210', salt, 120000, 32)\n"
                                  "print(sys.argv[1] + ':' + base64.b64encode(digest).decode(), end='')"),
                   QString::fromLatin1(record.split(':').value(0))});
    ASSERT_TRUE(process.waitForFinished(60000));
    // A salt that is not strict Base64 or not 16 bytes long ends the script with an error, and its
    // message is shown here.
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    EXPECT_EQ(process.readAllStandardOutput(), record);
}
