#include "ssh/terminal_tail.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace brisklane;

TEST(TerminalTail, RemovesEscapeSequencesAndKeepsOtherControls) {
    struct Case {
        const char* name;
        std::vector<QString> chunks;
        QString expected;
    };
    const QString esc(QChar(0x1B));
    const Case cases[] = {
        {"colour CSI around a word",
         {esc + QStringLiteral("[31mred") + esc + QStringLiteral("[0m")},
         QStringLiteral("red")},
        {"256-colour and cursor CSI",
         {esc + QStringLiteral("[38;5;196mA") + esc + QStringLiteral("[2K") + esc + QStringLiteral("[?25lB")},
         QStringLiteral("AB")},
        {"OSC title ended by BEL", {esc + QStringLiteral("]0;user@host: ~\x07$ ")}, QStringLiteral("$ ")},
        {"OSC ended by ESC \\",
         {esc + QStringLiteral("]2;title") + esc + QStringLiteral("\\x")},
         QStringLiteral("x")},
        {"two OSC strings keep the text between them",
         {esc + QStringLiteral("]0;a") + esc + QStringLiteral("\\mid") + esc + QStringLiteral("]0;b\x07")},
         QStringLiteral("mid")},
        {"single-character escapes",
         {esc + QStringLiteral("Da") + esc + QStringLiteral("Mb")},
         QStringLiteral("ab")},
        {"CR LF BS and tab stay", {QStringLiteral("a\r\nb\bc\td")}, QStringLiteral("a\r\nb\bc\td")},
        {"CSI split across chunks",
         {QStringLiteral("a") + esc + QStringLiteral("[3"), QStringLiteral("1mb")},
         QStringLiteral("ab")},
        {"OSC split across chunks",
         {QStringLiteral("a") + esc + QStringLiteral("]0;ti"),
          QStringLiteral("tle\x07") + QStringLiteral("b")},
         QStringLiteral("ab")},
        {"ESC alone at a chunk end",
         {QStringLiteral("a") + esc, QStringLiteral("[1mb")},
         QStringLiteral("ab")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalTail tail;
        for (const QString& chunk : c.chunks)
            tail.append(chunk);
        EXPECT_EQ(tail.read(1000), c.expected);
    }
}

TEST(TerminalTail, StaysWithinBoundsAndEndsWithTheLastCharacter) {
    TerminalTail tail;
    QString last;
    for (int i = 0; i < 100000; i += 1000) {
        QString chunk(1000, QLatin1Char('a' + (i / 1000) % 26));
        chunk[999] = QLatin1Char('0' + (i / 1000) % 10);
        tail.append(chunk);
        last = chunk;
    }
    EXPECT_GE(tail.size(), TerminalTail::keep);
    EXPECT_LE(tail.size(), TerminalTail::limit);
    EXPECT_EQ(tail.read(1000), last);

    TerminalTail small;
    small.append(QStringLiteral("12345"));
    EXPECT_EQ(small.read(0), QString());
    EXPECT_EQ(small.read(10), QStringLiteral("12345"));
    EXPECT_EQ(small.read(2), QStringLiteral("45"));
}

TEST(TerminalTail, AnUnendedOscStringIsNotHeldWithoutBound) {
    TerminalTail tail;
    tail.append(QChar(0x1B) + QStringLiteral("]0;") +
                QString(TerminalTail::carryLimit * 2, QLatin1Char('t')));
    tail.append(QStringLiteral("after"));
    EXPECT_TRUE(tail.read(5) == QStringLiteral("after"));
    EXPECT_LE(tail.size(), TerminalTail::carryLimit * 2 + 10);
}

TEST(TerminalTail, ManyUnendedOscStartsTakeLinearTime) {
    // 1 MiB of "ESC ]" without a terminator, in 64 KiB chunks, then a BEL: each chunk used to cost seconds.
    TerminalTail tail;
    QString chunk;
    for (int i = 0; i < 32768; ++i)
        chunk += QChar(0x1B) + QStringLiteral("]");
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 16; ++i)
        tail.append(chunk);
    tail.append(QStringLiteral("\x07tail"));
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_EQ(tail.read(100), QStringLiteral("tail"));
}
