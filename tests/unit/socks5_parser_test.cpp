#include "forwarding/socks5_parser.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

using namespace brisklane;
using namespace brisklane::test;

namespace {

struct Case {
    const char* name;
    const char* input; // hex of everything the client sends
    Socks5Step::Kind kind;
    const char* written; // hex of everything the server writes
    const char* host;
    int port;
    const char* leftover; // hex
};

const char* const accepted = "0500";
const char* const refused = "05ff";

// Reply `05 code 00 01 00000000 0000`.
std::string replyHex(int code) {
    return Socks5Parser::reply(std::uint8_t(code)).toHex().toStdString();
}

const Case cases[] = {
    {"ipv4",
     "050100"
     "05010001"
     "0a000005"
     "0050",
     Socks5Step::Kind::connect, accepted, "10.0.0.5", 80, ""},
    {"domain, no-auth among other methods",
     "0503020100"
     "05010003"
     "0b"
     "6578616d706c652e636f6d"
     "01bb",
     Socks5Step::Kind::connect, accepted, "example.com", 443, ""},
    {"ipv6 loopback",
     "050100"
     "05010004"
     "00000000000000000000000000000001"
     "1f90",
     Socks5Step::Kind::connect, accepted, "::1", 8080, ""},
    {"ipv6 compressed form",
     "050100"
     "05010004"
     "20010db8000000000000000000000001"
     "0016",
     Socks5Step::Kind::connect, accepted, "2001:db8::1", 22, ""},
    {"data sent before the reply is kept in order",
     "050100"
     "05010001"
     "7f000001"
     "1f90"
     "474554202f",
     Socks5Step::Kind::connect, accepted, "127.0.0.1", 8080, "474554202f"},
    {"empty domain name",
     "050100"
     "05010003"
     "00"
     "0001",
     Socks5Step::Kind::connect, accepted, "", 1, ""},
    {"username/password only", "050102", Socks5Step::Kind::abort, refused, "", 0, ""},
    {"no methods at all", "0500", Socks5Step::Kind::abort, refused, "", 0, ""},
    {"not SOCKS5 (HTTP request)", "474554202f20485454502f312e310d0a", Socks5Step::Kind::abort, "", "", 0, ""},
    {"SOCKS4", "04010050", Socks5Step::Kind::abort, "", "", 0, ""},
    {"greeting cut short", "05", Socks5Step::Kind::needMore, "", "", 0, ""},
    {"request cut short",
     "050100"
     "050100",
     Socks5Step::Kind::needMore, accepted, "", 0, ""},
    {"domain cut short",
     "050100"
     "05010003"
     "05"
     "6162",
     Socks5Step::Kind::needMore, accepted, "", 0, ""},
};

const Case rejectedCommands[] = {
    {"BIND",
     "050100"
     "05020001"
     "7f000001"
     "0050",
     Socks5Step::Kind::abort, nullptr, "", 0, ""},
    {"UDP ASSOCIATE",
     "050100"
     "05030001"
     "7f000001"
     "0050",
     Socks5Step::Kind::abort, nullptr, "", 0, ""},
};

void expectStep(const Socks5Step& step, const QByteArray& written, const Case& c, const std::string& hex) {
    EXPECT_EQ(step.kind, c.kind);
    EXPECT_EQ(written.toHex().toStdString(), hex);
    if (c.kind == Socks5Step::Kind::connect) {
        EXPECT_EQ(step.host.toStdString(), c.host);
        EXPECT_EQ(step.port, c.port);
        EXPECT_EQ(step.leftover.toHex().toStdString(), c.leftover);
    }
}

} // namespace

TEST(Socks5ParserTest, WalksTheHandshakeWholeAndByteByByte) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray input = fromHex(c.input);
        {
            Socks5Parser parser;
            const Socks5Step step = parser.feed(input);
            expectStep(step, step.reply, c, c.written);
        }
        // One byte at a time, as a slow client sends it: the same answer, in pieces.
        Socks5Parser parser;
        QByteArray written;
        Socks5Step step;
        for (qsizetype i = 0; i < input.size(); ++i) {
            step = parser.feed(input.mid(i, 1));
            written += step.reply;
            if (step.kind != Socks5Step::Kind::needMore) {
                // The rest of the input arrives after the decision: only `connect` leaves bytes over, and
                // those the caller reads itself once the relay runs.
                if (step.kind == Socks5Step::Kind::connect)
                    step.leftover = input.mid(i + 1);
                break;
            }
        }
        expectStep(step, written, c, c.written);
    }
}

TEST(Socks5ParserTest, RefusesCommandsOtherThanConnectAndUnknownAddressTypes) {
    for (const Case& c : rejectedCommands) {
        SCOPED_TRACE(c.name);
        Socks5Parser parser;
        const Socks5Step step = parser.feed(fromHex(c.input));
        EXPECT_EQ(step.kind, Socks5Step::Kind::abort);
        EXPECT_EQ(step.reply.toHex().toStdString(), std::string(accepted) + replyHex(7));
    }
    for (const char* type : {"00", "02", "05", "ff"}) {
        SCOPED_TRACE(type);
        Socks5Parser parser;
        const Socks5Step step = parser.feed(fromHex("050100"
                                                    "050100") +
                                            fromHex(type) + fromHex("7f0000010050"));
        EXPECT_EQ(step.kind, Socks5Step::Kind::abort);
        EXPECT_EQ(step.reply.toHex().toStdString(), std::string(accepted) + replyHex(8));
    }
}

TEST(Socks5ParserTest, RepliesCarryTheCodeAndAZeroIpv4Address) {
    EXPECT_EQ(Socks5Parser::reply(0).toHex(), QByteArray("05000001000000000000"));
    EXPECT_EQ(Socks5Parser::reply(4).toHex(), QByteArray("05040001000000000000"));
}

TEST(Socks5ParserTest, TakesNothingAfterItsDecision) {
    Socks5Parser parser;
    ASSERT_EQ(parser
                  .feed(fromHex("050100"
                                "05010001"
                                "7f000001"
                                "0050"))
                  .kind,
              Socks5Step::Kind::connect);
    EXPECT_EQ(parser.feed("more").kind, Socks5Step::Kind::abort);
}
