#include "error.h"
#include "models/app_settings.h"
#include "models/host.h"
#include "models/ids.h"
#include "models/port_forward.h"
#include "models/snippet.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace brisklane;

namespace {

Json parse(const char* text) {
    return Json::parse(text);
}
std::string dump(const Json& j) {
    return toCompactJson(j).toStdString();
}

} // namespace

TEST(Ids, AreVersion4UuidsInLowerCase) {
    static const QRegularExpression shape(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    const QString a = newId();
    EXPECT_TRUE(shape.match(a).hasMatch()) << a.toStdString();
    EXPECT_NE(a, newId());
}

TEST(Timestamp, WritesLocalTimeWithMicrosecondsOnlyWhenNotZero) {
    qputenv("TZ", "UTC");
    tzset();
    struct Case {
        const char* name;
        const char* input;
        const char* written;
    } cases[] = {
        {"millis only", "2025-03-01T14:05:09.123", "2025-03-01T14:05:09.123"},
        {"micros", "2025-03-01T14:05:09.123456", "2025-03-01T14:05:09.123456"},
        {"whole second", "2025-03-01T14:05:09", "2025-03-01T14:05:09.000"},
        {"zulu", "2025-03-01T14:05:09.5Z", "2025-03-01T14:05:09.500"},
        {"offset converts to local", "2025-03-01T16:05:09.000001+02:00", "2025-03-01T14:05:09.000001"},
        {"offset without colon", "2025-03-01T09:05:09-0500", "2025-03-01T14:05:09.000"},
        {"space separator", "2025-03-01 14:05:09", "2025-03-01T14:05:09.000"},
        {"basic form", "20250301T140509Z", "2025-03-01T14:05:09.000"},
        {"nanoseconds are cut", "2025-03-01T14:05:09.123456789", "2025-03-01T14:05:09.123456"},
        {"date alone", "2025-03-01", "2025-03-01T00:00:00.000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = Timestamp::parse(QString::fromLatin1(c.input));
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->toLocalIsoString().toStdString(), c.written);
    }
    for (const char* bad : {"", "yesterday", "2025-13-01T00:00:00", "2025-02-30", "2025-03-01T25:00:00",
                            "2025-0301", "2025-03-01T14:05:09+25:00"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(Timestamp::parse(QString::fromLatin1(bad)).has_value());
    }
}

TEST(Timestamp, ComparesInstantsAcrossZones) {
    const auto utc = Timestamp::parse(QStringLiteral("2025-03-01T12:00:00Z"));
    const auto berlin = Timestamp::parse(QStringLiteral("2025-03-01T13:00:00+01:00"));
    const auto later = Timestamp::parse(QStringLiteral("2025-03-01T12:00:00.000001Z"));
    EXPECT_EQ(*utc, *berlin);
    EXPECT_LT(*berlin, *later);
}

TEST(Host, JsonIsByteExactInKeyOrderWithNulls) {
    qputenv("TZ", "UTC");
    tzset();
    Host h;
    h.id = QStringLiteral("7f1c2d3e-0000-4000-8000-000000000001");
    h.name = QStringLiteral("web");
    h.host = QStringLiteral("10.0.0.5");
    h.username = QStringLiteral("root");
    h.updatedAt = *Timestamp::parse(QStringLiteral("2025-03-01T14:05:09.123456Z"));
    EXPECT_EQ(dump(h.toJson()),
              R"({"id":"7f1c2d3e-0000-4000-8000-000000000001","name":"web","host":"10.0.0.5","port":22,)"
              R"("username":"root","authType":"password","password":null,"privateKey":null,)"
              R"("privateKeyPassphrase":null,"group":null,"hostKeyFingerprint":null,"keepAliveInterval":10,)"
              R"("allowAi":false,"updatedAt":"2025-03-01T14:05:09.123456"})");
}

TEST(Host, RoundTripKeepsEveryFieldToTheMicrosecond) {
    Host h;
    h.name = QStringLiteral("db ü");
    h.host = QStringLiteral("db.example");
    h.port = 2222;
    h.username = QStringLiteral("admin");
    h.authType = AuthType::keyboardInteractive;
    h.password = QStringLiteral("s3cret");
    h.privateKey = QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----\n...");
    h.privateKeyPassphrase = QStringLiteral("pp");
    h.group = QStringLiteral("prod");
    h.hostKeyFingerprint = QStringLiteral("ssh-ed25519:53:48");
    h.keepAliveInterval = 30;
    h.allowAi = true;
    h.updatedAt = Timestamp::fromMicrosSinceEpoch(1'740'837'909'123'457);
    // Local time is written without a zone, so the round trip must hold in a zone with daylight saving too.
    for (const char* zone : {"UTC", "CET-1CEST,M3.5.0,M10.5.0/3", "NZST-12NZDT,M9.5.0,M4.1.0/3"}) {
        SCOPED_TRACE(zone);
        qputenv("TZ", zone);
        tzset();
        EXPECT_EQ(Host::fromJson(Json::parse(dump(h.toJson()))), h);
    }
}

// Times are written as local wall-clock readings without a zone. Around both clock changes of a zone with
// daylight saving, every instant reads back as itself, except those of the hour the autumn change repeats,
// whose readings also name an hour earlier and read as that earlier instant; a reading that the spring change
// skipped names no instant and reads as the oldest time.
TEST(Host, UpdatedAtAcrossBothClockChanges) {
    struct Case {
        const char* name;
        const char* zone;
        const char* instant;  // UTC
        const char* written;  // local
        const char* readBack; // UTC; nullptr: the instant itself
    } cases[] = {
        {"CET: last moment before spring", "CET-1CEST,M3.5.0,M10.5.0/3", "2025-03-30T00:59:59.999999Z",
         "2025-03-30T01:59:59.999999", nullptr},
        {"CET: first moment after spring", "CET-1CEST,M3.5.0,M10.5.0/3", "2025-03-30T01:00:00Z",
         "2025-03-30T03:00:00.000", nullptr},
        {"CET: repeated hour, first pass", "CET-1CEST,M3.5.0,M10.5.0/3", "2025-10-26T00:30:00.000007Z",
         "2025-10-26T02:30:00.000007", nullptr},
        {"CET: repeated hour, second pass", "CET-1CEST,M3.5.0,M10.5.0/3", "2025-10-26T01:30:00.000007Z",
         "2025-10-26T02:30:00.000007", "2025-10-26T00:30:00.000007Z"},
        {"CET: after autumn", "CET-1CEST,M3.5.0,M10.5.0/3", "2025-10-26T02:00:00Z", "2025-10-26T03:00:00.000",
         nullptr},
        {"NZ: last moment before spring", "NZST-12NZDT,M9.5.0,M4.1.0/3", "2025-09-27T13:59:59.5Z",
         "2025-09-28T01:59:59.500", nullptr},
        {"NZ: first moment after spring", "NZST-12NZDT,M9.5.0,M4.1.0/3", "2025-09-27T14:00:00Z",
         "2025-09-28T03:00:00.000", nullptr},
        {"NZ: repeated hour, first pass", "NZST-12NZDT,M9.5.0,M4.1.0/3", "2025-04-05T13:15:00Z",
         "2025-04-06T02:15:00.000", nullptr},
        {"NZ: repeated hour, second pass", "NZST-12NZDT,M9.5.0,M4.1.0/3", "2025-04-05T14:15:00Z",
         "2025-04-06T02:15:00.000", "2025-04-05T13:15:00Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qputenv("TZ", c.zone);
        tzset();
        Host h;
        h.host = h.name = h.username = QStringLiteral("x");
        h.updatedAt = *Timestamp::parse(QString::fromLatin1(c.instant));
        const Json written = Json::parse(dump(h.toJson()));
        EXPECT_EQ(written["updatedAt"].get<std::string>(), c.written);
        const Timestamp expected =
            c.readBack ? *Timestamp::parse(QString::fromLatin1(c.readBack)) : h.updatedAt;
        EXPECT_EQ(Host::fromJson(written).updatedAt, expected);
    }

    struct Skipped {
        const char* zone;
        const char* local;
    } skipped[] = {{"CET-1CEST,M3.5.0,M10.5.0/3", "2025-03-30T02:30:00"},
                   {"NZST-12NZDT,M9.5.0,M4.1.0/3", "2025-09-28T02:00:00.000001"}};
    for (const Skipped& c : skipped) {
        SCOPED_TRACE(c.local);
        qputenv("TZ", c.zone);
        tzset();
        EXPECT_FALSE(Timestamp::parse(QString::fromLatin1(c.local)).has_value());
        Json object = parse(R"({"host":"h","username":"u"})");
        object["updatedAt"] = c.local;
        EXPECT_EQ(Host::fromJson(object).updatedAt, Timestamp::oldest());
    }
    qputenv("TZ", "UTC");
    tzset();
    EXPECT_EQ(Timestamp::oldest().toLocalIsoString(), QStringLiteral("0001-01-01T00:00:00.000"));
    EXPECT_EQ(Timestamp::parse(Timestamp::oldest().toLocalIsoString()), Timestamp::oldest());
}

TEST(Host, ReadingFillsDefaults) {
    const Timestamp before = Timestamp::now();
    const Host h =
        Host::fromJson(parse(R"({"host":"h.example","username":"u","authType":"kerberos","id":null})"));
    EXPECT_EQ(h.name, QStringLiteral("h.example"));
    EXPECT_EQ(h.port, 22);
    EXPECT_EQ(h.authType, AuthType::password);
    EXPECT_EQ(h.keepAliveInterval, 10);
    EXPECT_FALSE(h.allowAi);
    EXPECT_EQ(h.id.size(), 36);
    EXPECT_GE(h.updatedAt, before);
    EXPECT_LE(h.updatedAt, Timestamp::now());
    EXPECT_EQ(Host::fromJson(parse(R"({"host":"h","username":"u","updatedAt":"soon"})")).updatedAt,
              Timestamp::oldest())
        << "an unreadable time is the oldest, so such a copy never wins a merge";
    EXPECT_EQ(Host::fromJson(parse(R"({"host":"h","username":"u","authType":"publicKey"})")).authType,
              AuthType::publicKey);
}

TEST(Records, WrongTypesAndMissingRequiredKeysFail) {
    struct Case {
        const char* name;
        Json (*read)(const Json&);
        const char* json;
    } cases[] = {
        {"host without host", [](const Json& j) { return Host::fromJson(j).toJson(); },
         R"({"username":"u"})"},
        {"host without username", [](const Json& j) { return Host::fromJson(j).toJson(); },
         R"({"host":"h"})"},
        {"port as text", [](const Json& j) { return Host::fromJson(j).toJson(); },
         R"({"host":"h","username":"u","port":"22"})"},
        {"port as fraction", [](const Json& j) { return Host::fromJson(j).toJson(); },
         R"({"host":"h","username":"u","port":22.5})"},
        {"port out of range", [](const Json& j) { return Host::fromJson(j).toJson(); },
         R"({"host":"h","username":"u","port":99999999999})"},
        {"allowAi as number", [](const Json& j) { return Host::fromJson(j).toJson(); },
         R"({"host":"h","username":"u","allowAi":1})"},
        {"authType as number", [](const Json& j) { return Host::fromJson(j).toJson(); },
         R"({"host":"h","username":"u","authType":2})"},
        {"host not an object", [](const Json& j) { return Host::fromJson(j).toJson(); }, R"(["h"])"},
        {"forward of unknown type", [](const Json& j) { return PortForward::fromJson(j).toJson(); },
         R"({"hostId":"x","type":"sideways","bindPort":1})"},
        {"forward without type", [](const Json& j) { return PortForward::fromJson(j).toJson(); },
         R"({"hostId":"x","bindPort":1})"},
        {"forward without bindPort", [](const Json& j) { return PortForward::fromJson(j).toJson(); },
         R"({"hostId":"x","type":"local"})"},
        {"snippet without command", [](const Json& j) { return Snippet::fromJson(j).toJson(); },
         R"({"name":"n"})"},
        {"snippet runImmediately as text", [](const Json& j) { return Snippet::fromJson(j).toJson(); },
         R"({"name":"n","command":"c","runImmediately":"yes"})"},
        {"host command rules as text", [](const Json& j) { return Host::fromJson(j).toJson(); },
         R"({"host":"h","username":"u","aiAllowCommands":"ls"})"},
        {"host command rule as a number", [](const Json& j) { return Host::fromJson(j).toJson(); },
         R"({"host":"h","username":"u","aiDenyCommands":["rm",5]})"},
        {"settings port as text", [](const Json& j) { return AppSettings::fromJson(j).toJson(); },
         R"({"mcpPort":"47821"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(c.read(parse(c.json)), Error);
    }
}

TEST(Records, ErrorsNeverQuoteFieldValues) {
    try {
        Host::fromJson(parse(R"({"host":"h","username":"u","password":12345678})"));
        FAIL() << "expected a type error";
    } catch (const Error& e) {
        EXPECT_FALSE(e.message().contains(QStringLiteral("12345678")));
        EXPECT_TRUE(e.message().contains(QStringLiteral("password")));
    }
}

TEST(PortForward, JsonDefaultsAndSummary) {
    const PortForward f =
        PortForward::fromJson(parse(R"({"id":"f1","hostId":"h1","type":"local","bindPort":8080})"));
    EXPECT_EQ(dump(f.toJson()),
              R"({"id":"f1","hostId":"h1","type":"local","bindHost":"127.0.0.1","bindPort":8080,)"
              R"("targetHost":"localhost","targetPort":0,"label":null,"autoStart":false})");
    struct Case {
        ForwardType type;
        const char* summary;
    } cases[] = {
        {ForwardType::local, "L 0.0.0.0:8080 -> db:5432"},
        {ForwardType::remote, "R remote:8080 -> db:5432"},
        {ForwardType::dynamic, "D SOCKS5 0.0.0.0:8080"},
    };
    for (const Case& c : cases) {
        PortForward g = f;
        g.type = c.type;
        g.bindHost = QStringLiteral("0.0.0.0");
        g.targetHost = QStringLiteral("db");
        g.targetPort = 5432;
        EXPECT_EQ(g.summary().toStdString(), c.summary);
        EXPECT_EQ(PortForward::fromJson(g.toJson()), g);
    }
    // Host texts are shown as they are, even when they look like placeholders.
    const Case placeholders[] = {
        {ForwardType::local, "L %2%3:8080 -> %3%4:5432"},
        {ForwardType::remote, "R remote:8080 -> %3%4:5432"},
        {ForwardType::dynamic, "D SOCKS5 %2%3:8080"},
    };
    for (const Case& c : placeholders) {
        PortForward g = f;
        g.type = c.type;
        g.bindHost = QStringLiteral("%2%3");
        g.targetHost = QStringLiteral("%3%4");
        g.targetPort = 5432;
        EXPECT_EQ(g.summary().toStdString(), c.summary);
    }
}

TEST(Json, OutsideTextIsParsedWithBoundedNesting) {
    auto deep = [](int levels, char open, char close) {
        return std::string(size_t(levels), open) + std::string(size_t(levels), close);
    };
    std::string objects;
    for (int i = 0; i < 64; ++i)
        objects += R"({"a":)";
    objects += "1" + std::string(64, '}');
    struct Case {
        const char* name;
        std::string text;
        bool parses;
        size_t errorByte; // where a too-deep text is reported, from 1
    } cases[] = {
        {"64 arrays", deep(64, '[', ']'), true, 0},
        {"64 objects", objects, true, 0},
        {"65 arrays", deep(65, '[', ']'), false, 65},
        {"65 levels mixed", "{\"a\":" + deep(64, '[', ']') + "}", false, 69},
        {"a million levels", deep(1'000'000, '[', ']'), false, 65},
        {"unclosed, too deep", std::string(100'000, '{'), false, 65},
        {"brackets in a string do not count", R"(["[[[[)" + std::string(200, '{') + R"("])", true, 0},
        {"nor after an escaped quote", R"(["\"[[[)" + std::string(200, '[') + R"("])", true, 0},
        {"an escaped backslash ends before the quote", R"(["\\",)" + deep(64, '[', ']') + "]", false, 70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArrayView text(c.text.data(), qsizetype(c.text.size()));
        EXPECT_EQ(parseJsonOrDiscarded(text).is_discarded(), !c.parses);
        if (c.parses) {
            EXPECT_EQ(parseJson(text), Json::parse(c.text));
            continue;
        }
        try {
            parseJson(text);
            ADD_FAILURE() << "parsed";
        } catch (const Json::parse_error& e) {
            EXPECT_EQ(e.byte, c.errorByte);
            EXPECT_NE(std::string(e.what()).find("nest deeper than 64 levels"), std::string::npos)
                << e.what();
        }
    }
    EXPECT_THROW(parseJson("[1,"), Json::parse_error);
    EXPECT_TRUE(parseJsonOrDiscarded("[1,").is_discarded());
    EXPECT_THROW(parseJson(deep(3, '[', ']'), 2), Json::parse_error) << "the limit can be set";
}

TEST(Snippet, JsonDefaultsAndOrder) {
    const Snippet s = Snippet::fromJson(parse(R"({"id":"s1","name":"up","command":"uptime\nw"})"));
    EXPECT_TRUE(s.runImmediately);
    EXPECT_EQ(dump(s.toJson()),
              R"({"id":"s1","name":"up","command":"uptime\nw","description":null,"runImmediately":true})");
}

TEST(AppSettings, DefaultsAndFontSizeWithFraction) {
    EXPECT_EQ(
        dump(AppSettings().toJson()),
        R"({"themeMode":"system","uiFont":"Ubuntu","terminalFont":"Cascadia Mono","terminalFontSize":14.0,)"
        R"("scrollbackLines":10000,"mcpEnabled":false,"mcpPort":47821,"mcpAutoApproveReads":true,)"
        R"("sendCrashReports":false,"autoReconnect":false,"sessionLogs":false,"restoreTabs":false,)"
        R"("sessionRecordings":false,"sftpParallelTransfers":3})");
    EXPECT_EQ(AppSettings::fromJson(parse("{}")), AppSettings());
    EXPECT_EQ(AppSettings::fromJson(parse(R"({"themeMode":"sepia","terminalFont":null})")), AppSettings());

    const AppSettings s = AppSettings::fromJson(parse(R"({"themeMode":"dark","terminalFontSize":13})"));
    EXPECT_EQ(s.themeMode, ThemeMode::dark);
    EXPECT_EQ(s.terminalFontSize, 13.0);
    EXPECT_NE(dump(s.toJson()).find(R"("terminalFontSize":13.0)"), std::string::npos);
    EXPECT_NE(dump(AppSettings::fromJson(parse(R"({"terminalFontSize":13.5})")).toJson()).find("13.5"),
              std::string::npos);
}
