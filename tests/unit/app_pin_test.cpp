#include "error.h"
#include "security/app_pin.h"
#include "security/file_keychain.h"
#include "support/test_support.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace brisklane;
using namespace brisklane::test;

namespace {

class AppPinTest : public ::testing::Test {
protected:
    QString entryPath() const { return QDir(dir.path()).filePath(QStringLiteral("brisklane.pin.v1.key")); }

    QTemporaryDir dir;
    FileKeychain keychain{dir.path()};
    AppPin pin{keychain};
};

} // namespace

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
    EXPECT_EQ(parts[0].size(), 24);
    EXPECT_EQ(parts[1].size(), 44);

    for (const char* wrong : {"1235", "12345", "", "1234 "})
        EXPECT_FALSE(await(pin.verify(QString::fromLatin1(wrong)))) << wrong;
    EXPECT_TRUE(await(pin.verify(QStringLiteral("1234"))));

    // A fresh object reads the record from the keychain.
    AppPin reread(keychain);
    EXPECT_TRUE(await(reread.verify(QStringLiteral("1234"))));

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
        FAIL() << "a short PIN was accepted";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), QStringLiteral("PIN must be 4-8 digits"));
    }
    EXPECT_TRUE(await(pin.verify(QStringLiteral("4321"))));
}

TEST_F(AppPinTest, ADamagedRecordNeverUnlocks) {
    // A hash of the empty PIN with an empty salt would match "" if the parser were lenient.
    const QByteArray emptyHash = QByteArray::fromHex("f7a3b2a05b0c9b8f1c2e0a0b9b1e1c4f");
    struct Case {
        const char* name;
        QByteArray record;
    } cases[] = {
        {"no colon", "c2FsdHNhbHRzYWx0c2FsdA=="},
        {"three parts", "YQ==:YQ==:YQ=="},
        {"empty parts", ":"},
        {"hash of 16 bytes", "c2FsdHNhbHRzYWx0c2FsdA==:" + emptyHash.toBase64()},
        {"not Base64", "!!!!:????"},
        {"empty file", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(entryPath(), c.record);
        AppPin damaged(keychain);
        for (const char* guess : {"", "1234", "0000"})
            EXPECT_FALSE(await(damaged.verify(QString::fromLatin1(guess))));
    }
}
