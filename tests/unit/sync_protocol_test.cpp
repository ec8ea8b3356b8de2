#include "models/host.h"
#include "models/snippet.h"
#include "support/test_support.h"
#include "sync/sync_protocol.h"
#include "sync/sync_server.h"

#include <gtest/gtest.h>

using namespace brisklane;

namespace {

const QString sessionId = QStringLiteral("AAECAwQFBgcICQoL");

QByteArray counting(int size, int first = 0) {
    QByteArray out(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        out[i] = char(first + i);
    return out;
}

Json samplePayload() {
    Host host;
    host.name = QStringLiteral("web");
    host.host = QStringLiteral("10.0.0.5");
    host.password = QStringLiteral("hunter2");
    Snippet snippet;
    snippet.name = QStringLiteral("uptime");
    snippet.command = QStringLiteral("uptime");
    return SyncProtocol::payload(QStringLiteral("laptop"), Json::array({host.toJson()}),
                                 Json::array({snippet.toJson()}));
}

QString errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

TEST(SyncProtocolTest, Base64IsUrlSafeUnpaddedAndDecodesEitherForm) {
    const struct {
        int bytes;
        int chars;
    } lengths[] = {{32, 43}, {16, 22}, {12, 16}};
    for (const auto& c : lengths) {
        SCOPED_TRACE(c.bytes);
        const QByteArray data = SyncProtocol::random(c.bytes);
        const QString text = SyncProtocol::b64(data);
        EXPECT_EQ(text.size(), c.chars);
        EXPECT_FALSE(text.contains(QLatin1Char('=')) || text.contains(QLatin1Char('+')) ||
                     text.contains(QLatin1Char('/')));
        EXPECT_EQ(SyncProtocol::unb64(text), data);
    }
    // Bytes whose standard encoding holds '+' and '/': both alphabets and both paddings decode alike.
    const QByteArray tricky = QByteArray::fromHex("fbff");
    for (const char* text : {"-_8", "-_8=", "+/8", "+/8="})
        EXPECT_EQ(SyncProtocol::unb64(QString::fromLatin1(text)), tricky) << text;
    for (const char* bad : {"a", "ab$c", "abc\xc3\xa9", "ab=c"})
        EXPECT_THROW(SyncProtocol::unb64(QString::fromUtf8(bad)), Error) << bad;
}

TEST(SyncProtocolTest, PairingUriIsPlainConcatenation) {
    const QByteArray key = counting(32);
    const QString uri = SyncProtocol::buildUri({QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.3")},
                                               51234, key, sessionId);
    EXPECT_EQ(uri, QStringLiteral("blsync://v2?a=192.168.1.20,10.0.0.3&p=51234&i=") + sessionId +
                       QStringLiteral("&k=") + SyncProtocol::b64(key));
    EXPECT_EQ(uri.size(), QStringLiteral("blsync://v2?a=&p=&i=&k=").size() + 16 + 43 +
                              QStringLiteral("192.168.1.20,10.0.0.3").size() + 5);
    EXPECT_EQ(SyncProtocol::buildUri({}, 7, key, sessionId).left(21),
              QStringLiteral("blsync://v2?a=&p=7&i="));
}

TEST(SyncProtocolTest, PayloadKeysOrderAndCreatedAtFormat) {
    const Json empty = SyncProtocol::payload(QStringLiteral("pc"), Json::array(), Json::array(),
                                             Timestamp::fromMicrosSinceEpoch(0));
    EXPECT_EQ(
        toCompactJson(empty),
        R"({"v":2,"from":"pc","createdAt":"1970-01-01T00:00:00.000Z","hosts":[],"snippets":[],"forwards":[]})");

    const struct {
        qint64 micros;
        const char* text;
    } times[] = {
        {1'740'834'309'120'000, "2025-03-01T13:05:09.120Z"},    // milliseconds always
        {1'740'834'309'120'450, "2025-03-01T13:05:09.120450Z"}, // microseconds only when not zero
        {1'740'834'309'000'001, "2025-03-01T13:05:09.000001Z"},
        {951'782'400'000'000, "2000-02-29T00:00:00.000Z"},
    };
    for (const auto& t : times)
        EXPECT_EQ(SyncProtocol::createdAtText(Timestamp::fromMicrosSinceEpoch(t.micros)),
                  QLatin1String(t.text));
}

TEST(SyncProtocolTest, KnownEnvelopeFromAnIndependentImplementation) {
    // Sealed by Node.js's node:crypto (hkdfSync + aes-256-gcm) with key 00..1f, salt a0..af, nonce c0..cb,
    // the session id below and the direction p2d.
    const QByteArray envelope =
        R"({"v":2,"salt":"oKGio6SlpqeoqaqrrK2urw","box":"wMHCw8TFxsfIycrL9_Ye6F1zhjxjqIlKngdrbTlZOcY1ogkTxGezaRCKTjvTHOzGh00"})";
    const QByteArray key = counting(32);
    EXPECT_EQ(SyncProtocol::sealWith(R"({"v":2,"from":"phone"})", key, sessionId, "p2d", counting(16, 0xa0),
                                     counting(12, 0xc0)),
              envelope);
    EXPECT_EQ(SyncProtocol::open(envelope, key, sessionId), Json::parse(R"({"v":2,"from":"phone"})"));
}

TEST(SyncProtocolTest, SealedEnvelopesOpenOnlyInTheirSessionAndDirection) {
    const QByteArray key = SyncProtocol::random(32);
    const Json payload = samplePayload();
    const QByteArray sealed = SyncProtocol::seal(payload, key, sessionId);

    const Json envelope = Json::parse(sealed.toStdString());
    ASSERT_TRUE(sealed.startsWith(R"({"v":2,"salt":")"));
    EXPECT_EQ(std::vector<std::string>({"v", "salt", "box"}), [&] {
        std::vector<std::string> keys;
        for (const auto& [k, v] : envelope.items())
            keys.push_back(k);
        return keys;
    }());

    EXPECT_EQ(SyncProtocol::openAs(sealed, key, sessionId, "d2p"), payload);
    EXPECT_THROW(SyncProtocol::open(sealed, key, sessionId), Error); // reflected: other direction
    EXPECT_THROW(SyncProtocol::openAs(sealed, key, QStringLiteral("BBECAwQFBgcICQoL"), "d2p"), Error);
    EXPECT_THROW(SyncProtocol::openAs(sealed, SyncProtocol::random(32), sessionId, "d2p"), Error);

    const QByteArray again = SyncProtocol::seal(payload, key, sessionId);
    const Json other = Json::parse(again.toStdString());
    EXPECT_NE(other["salt"], envelope["salt"]);
    EXPECT_NE(other["box"], envelope["box"]);

    // Every byte of the box matters.
    const QByteArray box = SyncProtocol::unb64(QString::fromStdString(envelope["box"].get<std::string>()));
    for (qsizetype i = 0; i < box.size(); i += 7) {
        QByteArray tampered = box;
        tampered[i] = char(tampered[i] ^ 0x01);
        Json changed = envelope;
        changed["box"] = SyncProtocol::b64(tampered).toStdString();
        EXPECT_THROW(SyncProtocol::openAs(toCompactJson(changed), key, sessionId, "d2p"), Error)
            << "byte " << i;
    }
}

TEST(SyncProtocolTest, MalformedEnvelopesFailWithoutPartialResults) {
    const QByteArray key = SyncProtocol::random(32);
    const QByteArray good = SyncProtocol::sealAs(samplePayload(), key, sessionId, "p2d");
    Json envelope = Json::parse(good.toStdString());
    const auto withField = [&](const char* field, Json value) {
        Json changed = envelope;
        changed[field] = std::move(value);
        return toCompactJson(changed);
    };
    const QString unsupported = QStringLiteral("Unsupported sync version");
    const struct {
        const char* name;
        QByteArray text;
        bool versionError;
    } cases[] = {
        {"version 1", withField("v", 1), true},
        {"version 3", withField("v", 3), true},
        {"version as text", withField("v", "2"), true},
        {"array", "[1,2]", true},
        {"no version", R"({"salt":"a","box":"b"})", true},
        {"not JSON", "not json", false},
        {"salt missing", withField("salt", nullptr), false},
        {"salt a number", withField("salt", 5), false},
        {"box bad base64", withField("box", "!!!!"), false},
        {"box too short", withField("box", SyncProtocol::b64(QByteArray(27, 'x')).toStdString()), false},
        {"deep nesting", QByteArray(100000, '[') + QByteArray(100000, ']'), false},
        {"deep nesting inside an object", "{\"v\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString message = errorOf([&] { SyncProtocol::open(c.text, key, sessionId); });
        EXPECT_NE(message, QStringLiteral("<no error>"));
        if (c.versionError)
            EXPECT_EQ(message, unsupported);
        else
            EXPECT_NE(message, unsupported);
    }
    EXPECT_THROW(SyncProtocol::open(withField("v", 1), key, sessionId), SyncFormatError);

    // A plaintext that is not an object is refused even though it verifies.
    const QByteArray array = SyncProtocol::sealAs(Json::array({1, 2}), key, sessionId, "p2d");
    EXPECT_EQ(errorOf([&] { SyncProtocol::open(array, key, sessionId); }),
              QStringLiteral("The sync payload is not a JSON object"));
    EXPECT_EQ(SyncProtocol::open(good, key, sessionId).at("from"), "laptop");
}

TEST(SyncProtocolTest, LanAddressesSkipVirtualAdaptersLoopbackLinkLocalAndIPv6) {
    const auto a = [](const char* text) { return QHostAddress(QString::fromLatin1(text)); };
    const struct {
        const char* name;
        QList<NetInterface> interfaces;
        QStringList expected;
    } cases[] = {
        {"virtual adapters in any case",
         {{QStringLiteral("vEthernet (Default Switch)"), {a("172.20.0.1")}},
          {QStringLiteral("VirtualBox Host-Only VBOXNET0"), {a("192.168.56.1")}},
          {QStringLiteral("docker0"), {a("172.17.0.1")}},
          {QStringLiteral("VMnet8"), {a("192.168.100.1")}},
          {QStringLiteral("eth0"), {a("192.168.1.20")}}},
         {QStringLiteral("192.168.1.20")}},
        {"loopback and link-local",
         {{QStringLiteral("lo"), {a("127.0.0.1"), a("::1")}},
          {QStringLiteral("wlan0"), {a("169.254.3.4"), a("fe80::1"), a("10.0.0.7"), a("2001:db8::7")}}},
         {QStringLiteral("10.0.0.7")}},
        {"IPv6 addresses take no slot: the server listens on IPv4",
         {{QStringLiteral("eth0"), {a("2001:db8::1"), a("2001:db8::2"), a("fd00::3"), a("192.168.1.5")}},
          {QStringLiteral("eth1"), {a("2001:db8:1::1"), a("10.1.0.9")}}},
         {QStringLiteral("192.168.1.5"), QStringLiteral("10.1.0.9")}},
        {"three at most, in order",
         {{QStringLiteral("eth0"), {a("10.0.0.1"), a("10.0.0.2")}},
          {QStringLiteral("eth1"), {a("10.0.1.1"), a("10.0.1.2")}}},
         {QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.2"), QStringLiteral("10.0.1.1")}},
        {"none", {{QStringLiteral("lo"), {a("127.0.0.1")}}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SyncSession::lanAddresses(c.interfaces), c.expected);
    }
}

} // namespace
