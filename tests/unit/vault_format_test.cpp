/*
 * Drives the vault file format in both directions: contents become JSON text, the text is sealed
 * under a 32-byte key, and opening undoes both steps. Well-formed files must give back equal
 * contents, and damaged ones must fail with an Error. Hand-written JSON is sealed directly,
 * without vaultPlaintext, so malformed text gets through decryption and reaches the parser.
 */
#include "error.h"
#include "security/crypto.h"
#include "storage/vault_format.h"

#include <gtest/gtest.h>

using namespace brisklane;

namespace {

const QByteArray key = QByteArray(32, '\x42');

QByteArray seal(const char* json) {
    return sealVault(key, QByteArray(json));
}

// Puts one entry in each of the four members, so a round trip that dropped any of them would fail.
// The forward takes its hostId from the host.
VaultContents sample() {
    VaultContents v;
    Host h;
    h.name = QStringLiteral("web");
    h.host = QStringLiteral("10.0.0.1");
    h.username = QStringLiteral("root");
    h.password = QStringLiteral("pw");
    v.hosts.push_back(h);
    PortForward f;
    f.hostId = h.id;
    f.bindPort = 8080;
    v.forwards.push_back(f);
    Snippet s;
    s.name = QStringLiteral("up");
    s.command = QStringLiteral("uptime");
    v.snippets.push_back(s);
    v.secrets.insert(QStringLiteral("mcpToken"), QStringLiteral("t0ken"));
    return v;
}

} // namespace

TEST(VaultFormat, PlaintextHasItsKeysInOrder) {
    const QByteArray text = vaultPlaintext({});
    EXPECT_EQ(text.toStdString(), R"({"v":1,"hosts":[],"forwards":[],"snippets":[],"secrets":{}})");
}

TEST(VaultFormat, SealedVaultOpensToTheSameContents) {
    const VaultContents v = sample();
    const QByteArray plaintext = vaultPlaintext(v);
    const QByteArray file = sealVault(key, plaintext);
    // Sealing adds a fixed vaultMinimumSize bytes, with no padding or compression of the text.
    EXPECT_EQ(file.size(), plaintext.size() + vaultMinimumSize);

    const VaultContents back = openVault(key, file);
    EXPECT_EQ(back.hosts, v.hosts);
    EXPECT_EQ(back.forwards, v.forwards);
    EXPECT_EQ(back.snippets, v.snippets);
    EXPECT_EQ(back.secrets, v.secrets);

    const QByteArray again = sealVault(key, plaintext);
    EXPECT_NE(again, file) << "every save draws a fresh nonce";
    EXPECT_EQ(vaultPlaintext(openVault(key, again)), plaintext);
}

// Both forms are covered: hosts and secrets are null, while forwards and snippets are absent.
TEST(VaultFormat, MissingOrNullListsReadAsEmpty) {
    const VaultContents v = openVault(key, seal(R"({"v":1,"hosts":null,"secrets":null})"));
    EXPECT_TRUE(v.hosts.empty());
    EXPECT_TRUE(v.forwards.empty());
    EXPECT_TRUE(v.snippets.empty());
    EXPECT_TRUE(v.secrets.isEmpty());
}

TEST(VaultFormat, DamagedVaultsFailWithReadableErrors) {
    const QByteArray good = sealVault(key, vaultPlaintext(sample()));
    // The cases follow a file through the checks: length, decryption, parsing, then the records.
    // 27 bytes stop at the length check, while 28 pass it and fail decryption. The wrong key has
    // the right length, so only its value can be at fault.
    struct Case {
        const char* name;
        QByteArray file;
        QByteArray key;
        const char* says;
    } cases[] = {
        {"empty file", QByteArray(), key, "shorter than 28 bytes"},
        {"27 bytes", QByteArray(27, 'x'), key, "shorter than 28 bytes"},
        {"28 bytes of noise", QByteArray(28, 'x'), key, "damaged"},
        {"wrong key", good, QByteArray(32, '\x43'), "damaged"},
        {"not JSON", seal("{\"v\":1,"), key, "not valid JSON"},
        {"not an object", seal("[1,2]"), key, "not a JSON object"},
        {"hosts not a list", seal(R"({"hosts":{}})"), key, "\"hosts\" is not a list"},
        {"host of the wrong type", seal(R"({"hosts":[{"host":"h","username":"u","port":"22"}]})"), key,
         "record is not valid"},
        {"forward of unknown type", seal(R"({"forwards":[{"hostId":"h","type":"x","bindPort":1}]})"), key,
         "record is not valid"},
        {"secret not text", seal(R"({"secrets":{"a":1}})"), key, "secret is not text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            openVault(c.key, c.file);
            ADD_FAILURE() << "opened a damaged vault";
        } catch (const Error& e) {
            EXPECT_TRUE(e.message().contains(QLatin1String(c.says))) << e.message().toStdString();
        }
    }
}

TEST(VaultFormat, EveryFlippedByteFailsClosed) {
    const QByteArray good = sealVault(key, vaultPlaintext(sample()));
    for (qsizetype i = 0; i < good.size(); ++i) {
        QByteArray bad = good;
        // XOR with 0x20 flips one bit, so the byte always differs from the good one, and a fresh
        // copy each round keeps the damage to one byte.
        bad[i] = char(bad[i] ^ 0x20);
        EXPECT_THROW(openVault(key, bad), Error) << "byte " << i << " of " << good.size();
    }
}
