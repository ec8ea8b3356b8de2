/*
 * Tests CommandRules, which decides whether a shell command runs unasked, is refused or needs a
 * prompt. decide() looks for deny rules in each simple command of a line, and lets an allow rule
 * count only when the whole line is one plain command. Whatever is neither denied nor plainly
 * allowed ends as a prompt, so that is also the answer to input that cannot be split. The tables
 * give the expected verdict and the rule that decided.
 */
#include "mcp/command_rules.h"

#include <gtest/gtest.h>

using namespace brisklane;

namespace {

using Verdict = CommandRules::Verdict;

// A star stands for a run of characters of whatever length, blanks included; a question mark
// stands for exactly one. So ?yslog fits "syslog", but in "xsyslog" the mark takes the x and the
// next letter is s where the rule needs y.
const QStringList allowRules{QStringLiteral("systemctl status *"),
                             QStringLiteral("journalctl -u * --no-pager"), QStringLiteral("uptime"),
                             QStringLiteral("cat /var/log/?yslog")};
// The blank rule is here on purpose: if it matched everything, each row that expects allow or
// prompt would turn into deny.
const QStringList denyRules{QStringLiteral("rm -rf *"), QStringLiteral("shutdown*"), QStringLiteral("  ")};

struct Case {
    const char* name;
    // A QString and not a char pointer, because one row holds a NUL character, at which a C string
    // would end.
    QString command;
    Verdict verdict;
    const char* rule; // the rule that decided, "" for none
};

} // namespace

// Allow and deny read a line differently. In "systemctl status x; shutdown now" the star of the
// allow rule could cover all of the text, but the semicolon rules out allow, and the second
// command on its own matches shutdown*. Quotes and backslashes are removed before deny rules are
// compared, so r'm' -"rf" / is seen as rm -rf /. An operator inside quotes does not split the
// line, yet it still prevents allow. A line with a substitution inside double quotes is not split
// at all, so it gets a prompt even with rm -rf / behind it.
TEST(CommandRules, TableOfCommandsAgainstAllowAndDenyRules) {
    const Case cases[] = {
        // Whole simple commands matching an allow rule run unasked; blanks fold on both sides.
        {"allowed", QStringLiteral("systemctl status nginx"), Verdict::allow, "systemctl status *"},
        {"allowed, star spans words", QStringLiteral("systemctl status nginx sshd"), Verdict::allow,
         "systemctl status *"},
        {"allowed, blanks folded", QStringLiteral("  systemctl \t status   nginx "), Verdict::allow,
         "systemctl status *"},
        {"allowed, star inside", QStringLiteral("journalctl -u nginx --no-pager"), Verdict::allow,
         "journalctl -u * --no-pager"},
        {"allowed, exact", QStringLiteral("uptime"), Verdict::allow, "uptime"},
        {"allowed, question mark", QStringLiteral("cat /var/log/syslog"), Verdict::allow,
         "cat /var/log/?yslog"},
        {"allowed, quoted argument", QStringLiteral("systemctl status 'my unit'"), Verdict::allow,
         "systemctl status *"},
        {"question mark is one character", QStringLiteral("cat /var/log/xsyslog"), Verdict::prompt, ""},
        {"whole command only", QStringLiteral("uptime -p"), Verdict::prompt, ""},
        {"prefix is not enough", QStringLiteral("systemctl stop nginx"), Verdict::prompt, ""},
        {"case matters", QStringLiteral("SYSTEMCTL status nginx"), Verdict::prompt, ""},
        {"empty", QString(), Verdict::prompt, ""},

        // Every operator, substitution, redirection and hidden character needs the prompt, whatever the
        // rules.
        {"semicolon", QStringLiteral("systemctl status x; reboot"), Verdict::prompt, ""},
        {"and", QStringLiteral("systemctl status x && reboot"), Verdict::prompt, ""},
        {"or", QStringLiteral("systemctl status x || reboot"), Verdict::prompt, ""},
        {"pipe", QStringLiteral("systemctl status x | sh"), Verdict::prompt, ""},
        {"background", QStringLiteral("systemctl status x & reboot"), Verdict::prompt, ""},
        {"command substitution", QStringLiteral("systemctl status $(reboot)"), Verdict::prompt, ""},
        {"backticks", QStringLiteral("systemctl status `reboot`"), Verdict::prompt, ""},
        {"substitution in double quotes", QStringLiteral("systemctl status \"$(reboot)\""), Verdict::prompt,
         ""},
        {"variable", QStringLiteral("systemctl status $HOME"), Verdict::prompt, ""},
        {"ansi-c quoting", QStringLiteral("systemctl status $'\\x3breboot'"), Verdict::prompt, ""},
        {"redirect out", QStringLiteral("systemctl status x > /etc/passwd"), Verdict::prompt, ""},
        {"append", QStringLiteral("systemctl status x >> /etc/passwd"), Verdict::prompt, ""},
        {"redirect in", QStringLiteral("systemctl status x < /dev/sda"), Verdict::prompt, ""},
        {"process substitution", QStringLiteral("systemctl status <(reboot)"), Verdict::prompt, ""},
        {"subshell", QStringLiteral("systemctl status (x)"), Verdict::prompt, ""},
        {"newline", QStringLiteral("systemctl status x\nreboot"), Verdict::prompt, ""},
        {"carriage return", QStringLiteral("systemctl status x\rreboot"), Verdict::prompt, ""},
        {"NUL", QStringLiteral("systemctl status x") + QChar(0) + QStringLiteral("reboot"), Verdict::prompt,
         ""},
        {"escape character", QStringLiteral("systemctl status \x1b[2Kx"), Verdict::prompt, ""},
        {"bidi override", QStringLiteral("systemctl status x\u202Eyz"), Verdict::prompt, ""},
        {"zero-width space", QStringLiteral("systemctl status x\u200Bz"), Verdict::prompt, ""},
        {"line separator", QStringLiteral("systemctl status x\u2028reboot"), Verdict::prompt, ""},
        {"unclosed quote", QStringLiteral("systemctl status 'x"), Verdict::prompt, ""},
        {"operator inside quotes still asks", QStringLiteral("systemctl status 'a;b'"), Verdict::prompt, ""},

        // Deny wins over allow and is looked for in every command of a compound line.
        {"denied", QStringLiteral("rm -rf /"), Verdict::deny, "rm -rf *"},
        {"denied, star at end", QStringLiteral("shutdown -h now"), Verdict::deny, "shutdown*"},
        {"denied, blanks folded", QStringLiteral("rm   -rf\t/tmp/x"), Verdict::deny, "rm -rf *"},
        {"deny beats allow", QStringLiteral("systemctl status x; shutdown now"), Verdict::deny, "shutdown*"},
        {"deny after and", QStringLiteral("uptime && rm -rf /"), Verdict::deny, "rm -rf *"},
        {"deny after or", QStringLiteral("false || rm -rf /"), Verdict::deny, "rm -rf *"},
        {"deny after pipe", QStringLiteral("yes | rm -rf /"), Verdict::deny, "rm -rf *"},
        {"deny in background", QStringLiteral("rm -rf / & uptime"), Verdict::deny, "rm -rf *"},
        {"deny on next line", QStringLiteral("uptime\nrm -rf /"), Verdict::deny, "rm -rf *"},
        {"deny in substitution", QStringLiteral("echo $(rm -rf /)"), Verdict::deny, "rm -rf *"},
        {"deny in backticks", QStringLiteral("echo `shutdown now`"), Verdict::deny, "shutdown*"},
        {"deny in subshell", QStringLiteral("(cd / && rm -rf tmp)"), Verdict::deny, "rm -rf *"},
        {"deny with redirection of stderr", QStringLiteral("rm -rf / 2>&1"), Verdict::deny, "rm -rf *"},
        {"deny behind quote removal", QStringLiteral("r'm' -\"rf\" /"), Verdict::deny, "rm -rf *"},
        {"deny behind backslash", QStringLiteral("sh\\utdown now"), Verdict::deny, "shutdown*"},
        {"quoted operator is no split", QStringLiteral("echo 'x; rm -rf /'"), Verdict::prompt, ""},
        {"unsplittable is never allowed", QStringLiteral("uptime \"$(x)\" ; rm -rf /"), Verdict::prompt, ""},
        {"deny not a prefix match", QStringLiteral("rmdir -rf x"), Verdict::prompt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandRules::Decision decision = CommandRules::decide(c.command, allowRules, denyRules);
        // Compared by name, so that a failure prints words and not numbers.
        EXPECT_EQ(CommandRules::name(decision.verdict), std::string(CommandRules::name(c.verdict)));
        // The rule is reported as it stands in the list, pattern and all, not as the text it
        // matched; a prompt names no rule.
        EXPECT_EQ(decision.rule, QString::fromUtf8(c.rule));
    }
}

TEST(CommandRules, GlobMatchingAndRuleLists) {
    // The pattern has to cover the whole text: *.log does not fit a.log.gz, because something
    // follows. A star may also stand for nothing, so * fits the empty text and **x fits x. The row
    // with many stars and a long run of the letter a but no b would take a simple backtracking
    // matcher a great many attempts. The last row shows that blanks are folded in the pattern too.
    const struct {
        const char* pattern;
        const char* text;
        bool matches;
    } globs[] = {
        {"*", "", true},
        {"*", "anything at all", true},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbY", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"**x", "x", true},
        {"*.log", "a.log.gz", false},
        {"a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaa", false},
        {" ls  -l ", "ls -l", true},
    };
    for (const auto& g : globs) {
        SCOPED_TRACE(std::string(g.pattern) + " ~ " + g.text);
        EXPECT_EQ(CommandRules::matches(QString::fromUtf8(g.pattern), QString::fromUtf8(g.text)), g.matches);
    }
    // No rules: everything asks. A blank rule matches nothing, not everything.
    EXPECT_EQ(CommandRules::decide(QStringLiteral("uptime"), {}, {}).verdict, Verdict::prompt);
    // Blanks fold to nothing, so this rule has no pattern left. Taken as a match, it would let
    // each command run unasked.
    EXPECT_EQ(CommandRules::decide(QStringLiteral("uptime"), {QStringLiteral(" ")}, {}).verdict,
              Verdict::prompt);
    // Empty text against an empty deny rule would be equal as plain strings, but the blank rule is
    // still passed over.
    EXPECT_EQ(CommandRules::decide(QString(), {}, {QStringLiteral("")}).verdict, Verdict::prompt);
    // The first matching rule of a list is the one named.
    const CommandRules::Decision first =
        CommandRules::decide(QStringLiteral("ls -l"), {QStringLiteral("ls *"), QStringLiteral("*")}, {});
    // Both rules fit "ls -l". The order of the list decides which one is named, not how exact the
    // pattern is.
    EXPECT_EQ(first.rule, QStringLiteral("ls *"));
}
