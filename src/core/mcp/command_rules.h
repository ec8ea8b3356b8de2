#pragma once

#include <QString>
#include <QStringList>

namespace brisklane {

// Decides whether a shell command an AI asks to run on a host may run without the user's approval, must be
// refused, or needs the approval prompt, from the host's two lists of glob rules ("*" any run of characters,
// "?" one character, the whole command matched; runs of blanks count as one space on both sides).
//
// A command is allowed only when it is one plain simple command that matches an allow rule: anything through
// which the shell could run a second command, substitute, redirect or hide text (";", "&", "|", "(", ")",
// "<", ">", "$", "`", a line break, CR, NUL, other control or invisible formatting characters, an unclosed
// quote) makes it need the prompt whatever the allow rules say. Deny rules win over allow rules and look
// further: they are tried on the whole command and, where the command splits safely at ";", "&", "&&", "|",
// "||" and line breaks, on each command in it, both as written and with the shell's quotes and backslashes
// taken away. Input that does not split safely (a substitution, an unclosed quote) is tried whole only and
// never allowed.
//
// Pure and thread-free: the result depends on the arguments only.
class CommandRules {
public:
    enum class Verdict { allow, deny, prompt };

    struct Decision {
        Verdict verdict = Verdict::prompt;
        QString rule; // the rule that decided; empty when no rule matched
        friend bool operator==(const Decision&, const Decision&) = default;
    };

    static Decision decide(const QString& command, const QStringList& allow, const QStringList& deny);
    // Whether `text` as a whole matches the glob `pattern` (after folding blanks on both).
    static bool matches(const QString& pattern, const QString& text);
    // "allow", "deny" or "prompt".
    static const char* name(Verdict verdict);
};

} // namespace brisklane
