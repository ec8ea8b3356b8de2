#include "error.h"
#include "security/crypto.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

using namespace brisklane;
using brisklane::test::fromHex;

// PBKDF2-HMAC-SHA256 vectors published in RFC 7914, section 11.
TEST(Crypto, Pbkdf2HmacSha256KnownAnswers) {
    struct Case {
        const char* password;
        const char* salt;
        int iterations;
        const char* expected;
    } cases[] = {
        {"passwd", "salt", 1,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
        {"Password", "NaCl", 80000,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
         "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        EXPECT_EQ(crypto::pbkdf2HmacSha256(c.password, c.salt, c.iterations, 64).toHex(),
                  QByteArray(c.expected));
    }
}

// AES-256-GCM test cases 13 to 15 of the GCM specification (McGrew and Viega), which carry no associated
// data.
TEST(Crypto, Aes256GcmKnownAnswersAndTamper) {
    struct Case {
        const char* name;
        const char* key;
        const char* nonce;
        const char* plaintext;
        const char* ciphertext;
        const char* tag;
    } cases[] = {
        {"13: empty", "0000000000000000000000000000000000000000000000000000000000000000",
         "000000000000000000000000", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
        {"14: one zero block", "0000000000000000000000000000000000000000000000000000000000000000",
         "000000000000000000000000", "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18",
         "d0d1c8a799996bf0265b98b5d48ab919"},
        {"15: four blocks", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
         "cafebabefacedbaddecaf888",
         "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16"
         "aedf5aa0"
         "de657ba637b391aafd255",
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f"
         "61e6393b"
         "a7a0abcc9f662898015ad",
         "b094dac5d93471bdec1a502270e3cc6c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray key = fromHex(c.key);
        const QByteArray nonce = fromHex(c.nonce);
        const QByteArray sealed = crypto::aes256GcmSeal(key, nonce, fromHex(c.plaintext));
        EXPECT_EQ(sealed.toHex(), QByteArray(c.ciphertext) + QByteArray(c.tag));
        EXPECT_EQ(crypto::aes256GcmOpen(key, nonce, sealed), fromHex(c.plaintext));

        for (qsizetype i = 0; i < sealed.size(); ++i) {
            QByteArray tampered = sealed;
            tampered[i] = char(tampered[i] ^ 0x01);
            EXPECT_THROW(crypto::aes256GcmOpen(key, nonce, tampered), Error) << "byte " << i;
        }
        QByteArray otherNonce = nonce;
        otherNonce[0] = char(otherNonce[0] ^ 0x80);
        EXPECT_THROW(crypto::aes256GcmOpen(key, otherNonce, sealed), Error);
    }
}

TEST(Crypto, ConstantTimeEqualsAndRandom) {
    EXPECT_TRUE(crypto::constantTimeEquals("abc", "abc"));
    EXPECT_TRUE(crypto::constantTimeEquals("", ""));
    EXPECT_FALSE(crypto::constantTimeEquals("abc", "abd"));
    EXPECT_FALSE(crypto::constantTimeEquals("abc", "ab"));
    EXPECT_EQ(crypto::secureRandom(32).size(), 32);
    EXPECT_NE(crypto::secureRandom(16), crypto::secureRandom(16));
}

// GCM specification test case 16: AES-256 with associated data. Changing the associated data must fail.
TEST(Crypto, Aes256GcmWithAssociatedData) {
    const QByteArray key = fromHex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
    const QByteArray nonce = fromHex("cafebabefacedbaddecaf888");
    const QByteArray plaintext = fromHex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
                                         "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39");
    const QByteArray aad = fromHex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
    const QByteArray sealed = crypto::aes256GcmSeal(key, nonce, plaintext, aad);
    EXPECT_EQ(sealed.toHex(), QByteArray("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
                                         "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662"
                                         "76fc6ece0f4e1768cddf8853bb2d551b"));
    EXPECT_EQ(crypto::aes256GcmOpen(key, nonce, sealed, aad), plaintext);
    QByteArray otherAad = aad;
    otherAad[0] = char(otherAad[0] ^ 1);
    EXPECT_THROW(crypto::aes256GcmOpen(key, nonce, sealed, otherAad), Error);
    EXPECT_THROW(crypto::aes256GcmOpen(key, nonce, sealed), Error);
}

// HKDF-SHA-256 vectors of RFC 5869, appendix A, test cases 1 to 3.
TEST(Crypto, HkdfSha256KnownAnswers) {
    const QByteArray counting = [] {
        QByteArray out;
        for (int i = 0; i < 256; ++i)
            out.append(char(i));
        return out;
    }();
    const struct {
        const char* name;
        QByteArray ikm;
        QByteArray salt;
        QByteArray info;
        int length;
        const char* okm;
    } cases[] = {
        {"basic", QByteArray(22, '\x0b'), counting.mid(0, 13), counting.mid(0xf0, 10), 42,
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {"longer inputs", counting.mid(0, 80), counting.mid(0x60, 80), counting.mid(0xb0, 80), 82,
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3"
         "2"
         "75600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {"no salt, no info",
         QByteArray(22, '\x0b'),
         {},
         {},
         42,
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(crypto::hkdfSha256(c.ikm, c.salt, c.info, c.length).toHex(), QByteArray(c.okm)) << c.name;
}
