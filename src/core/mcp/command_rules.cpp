#include "mcp/command_rules.h"

#include <algorithm>
#include <vector>

namespace brisklane {

namespace {

bool isBlank(QChar c) {
    return c == u' ' || c == u'\t';
}

// Trimmed, with every run of blanks as one space.
QString folded(const QString& text) {
    QString out;
    out.reserve(text.size());
    bool blank = false;
    for (const QChar c : text) {
        if (isBlank(c)) {
            blank = true;
            continue;
        }
        if (blank && !out.isEmpty())
            out += u' ';
        blank = false;
        out += c;
    }
    return out;
}

// Characters through which one command line can do more than run one program with its arguments, or look
// other than it runs.
bool unsafeCharacter(QChar c) {
    switch (c.unicode()) {
    case u';':
    case u'&':
    case u'|':
    case u'(':
    case u')':
    case u'<':
    case u'>':
    case u'$':
    case u'`':
        return true;
    case u'\t':
        return false;
    default:
        break;
    }
    const QChar::Category category = c.category();
    return category == QChar::Other_Control || category == QChar::Other_Format ||
           category == QChar::Other_Surrogate || category == QChar::Separator_Line ||
           category == QChar::Separator_Paragraph;
}

// The commands of a command line, cut where the shell would run another one: at ";", "&", "|" (and their
// doubles), line breaks, parentheses and backticks outside quotes. Each comes as written and with quote
// removal done. `splits` is false when the cut cannot be trusted: a substitution inside double quotes or a
// quote left open.
struct Pieces {
    std::vector<QString> written;
    std::vector<QString> unquoted;
    bool splits = true;
    bool quotesClosed = true;
};

Pieces pieces(const QString& command) {
    Pieces out;
    QString written;
    QString unquoted;
    auto cut = [&] {
        for (auto [from, to] : {std::pair{&written, &out.written}, std::pair{&unquoted, &out.unquoted}}) {
            const QString piece = folded(*from);
            if (!piece.isEmpty())
                to->push_back(piece);
            from->clear();
        }
    };
    enum class Quote { none, single, dquote } quote = Quote::none;
    bool escaped = false;
    for (qsizetype i = 0; i < command.size(); ++i) {
        const QChar c = command.at(i);
        const QChar previous = i > 0 ? command.at(i - 1) : QChar();
        const QChar next = i + 1 < command.size() ? command.at(i + 1) : QChar();
        if (escaped) {
            escaped = false;
            written += c;
            unquoted += c;
            continue;
        }
        if (quote == Quote::single) {
            written += c;
            if (c == u'\'')
                quote = Quote::none;
            else
                unquoted += c;
            continue;
        }
        if (quote == Quote::dquote) {
            written += c;
            if (c == u'"') {
                quote = Quote::none;
            } else if (c == u'\\') {
                escaped = true;
            } else {
                if (c == u'`' || (c == u'$' && (next == u'(' || next == u'{')))
                    out.splits = false;
                unquoted += c;
            }
            continue;
        }
        switch (c.unicode()) {
        case u'\'':
            quote = Quote::single;
            written += c;
            break;
        case u'"':
            quote = Quote::dquote;
            written += c;
            break;
        case u'\\':
            escaped = true;
            written += c;
            break;
        case u'&':
            // "2>&1", "<&3" and "&>file" redirect; they do not start another command.
            if (previous == u'>' || previous == u'<' || next == u'>') {
                written += c;
                unquoted += c;
                break;
            }
            cut();
            break;
        case u';':
        case u'|':
        case u'\n':
        case u'\r':
        case u'(':
        case u')':
        case u'`':
            cut();
            break;
        default:
            written += c;
            unquoted += c;
            break;
        }
    }
    if (quote != Quote::none || escaped) {
        out.quotesClosed = false;
        out.splits = false;
    }
    cut();
    return out;
}

std::vector<QString> usable(const QStringList& rules) {
    std::vector<QString> out;
    for (const QString& rule : rules) {
        if (!folded(rule).isEmpty())
            out.push_back(rule);
    }
    return out;
}

// Glob match of whole strings: on a mismatch after a "*", the star takes one more character and the match
// goes on from there (the usual two-pointer walk, linear for patterns with one star).
bool globMatch(const QString& pattern, const QString& text) {
    qsizetype p = 0;
    qsizetype t = 0;
    qsizetype starAt = -1;
    qsizetype starText = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern.at(p) == u'?' || pattern.at(p) == text.at(t))) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern.at(p) == u'*') {
            starAt = p++;
            starText = t;
        } else if (starAt >= 0) {
            p = starAt + 1;
            t = ++starText;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern.at(p) == u'*')
        ++p;
    return p == pattern.size();
}

} // namespace

bool CommandRules::matches(const QString& pattern, const QString& text) {
    return globMatch(folded(pattern), folded(text));
}

const char* CommandRules::name(Verdict verdict) {
    switch (verdict) {
    case Verdict::allow:
        return "allow";
    case Verdict::deny:
        return "deny";
    case Verdict::prompt:
        return "prompt";
    }
    return "prompt";
}

CommandRules::Decision CommandRules::decide(const QString& command, const QStringList& allow,
                                            const QStringList& deny) {
    const std::vector<QString> denyRules = usable(deny);
    const Pieces split = pieces(command);
    std::vector<QString> candidates{folded(command)};
    if (split.splits) {
        candidates.insert(candidates.end(), split.written.begin(), split.written.end());
        candidates.insert(candidates.end(), split.unquoted.begin(), split.unquoted.end());
    }
    for (const QString& rule : denyRules) {
        for (const QString& candidate : candidates) {
            if (globMatch(folded(rule), candidate))
                return {Verdict::deny, rule};
        }
    }

    const bool plain = split.quotesClosed && std::none_of(command.begin(), command.end(),
                                                          [](QChar c) { return unsafeCharacter(c); });
    if (!plain)
        return {Verdict::prompt, {}};
    for (const QString& rule : usable(allow)) {
        if (globMatch(folded(rule), folded(command)))
            return {Verdict::allow, rule};
    }
    return {Verdict::prompt, {}};
}

} // namespace brisklane
