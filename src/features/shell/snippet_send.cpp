/*
 * Finds the placeholders in a snippet's command, asks for their values and types the finished text
 * into terminals. One pattern serves both parsing functions, so variables and fill agree on what
 * is a placeholder and what is escaped. sendSnippet collects the names, waits for the dialog when
 * there are some, fills the command and then fetches the terminals.
 */
#include "shell/snippet_send.h"

#include "models/snippet.h"
#include "shell/dialogs.h"
#include "ssh/terminal_session.h"

#include <QRegularExpression>

namespace brisklane {

namespace {

// A placeholder and the backslashes right before it: an odd number makes the braces literal text.
const QRegularExpression& placeholder() {
    // Group 1 is the run of backslashes, group 2 the braces with their content, group 3 the bare
    // name.
    static const QRegularExpression pattern(
        QStringLiteral(R"((\\*)(\{\{\s*([A-Za-z_][A-Za-z0-9_.\-]*)\s*\}\}))"));
    return pattern;
}

bool escaped(const QRegularExpressionMatch& match) {
    return match.capturedLength(1) % 2 == 1;
}

} // namespace

namespace snippet_text {

QStringList variables(const QString& command) {
    QStringList names;
    for (const QRegularExpressionMatch& match : placeholder().globalMatch(command)) {
        const QString name = match.captured(3);
        if (!escaped(match) && !names.contains(name))
            names.append(name);
    }
    return names;
}

QString fill(const QString& command, const QStringList& names, const QStringList& values) {
    QString out;
    qsizetype copied = 0;
    for (const QRegularExpressionMatch& match : placeholder().globalMatch(command)) {
        // Copies the text since the last match. Three backslashes before {{a}} then give one
        // backslash and the braces as text; two give one backslash and the value.
        out += QStringView(command).mid(copied, match.capturedStart() - copied);
        // Each pair of backslashes stands for one.
        out += QString(match.capturedLength(1) / 2, QLatin1Char('\\'));
        const qsizetype index = names.indexOf(match.captured(3));
        if (escaped(match) || index < 0 || index >= values.size())
            out += match.captured(2);
        else
            out += values[index];
        copied = match.capturedEnd();
    }
    out += QStringView(command).mid(copied);
    return out;
}

} // namespace snippet_text

// The snippet is taken by value, since the coroutine can be suspended in the dialog while the
// store's own copy changes or goes.
QCoro::Task<void> sendSnippet(OverlayHost* host, Snippet snippet,
                              std::function<std::vector<TerminalSession*>()> targets) {
    const QStringList names = snippet_text::variables(snippet.command);
    QStringList values;
    if (!names.isEmpty()) {
        if (!host)
            co_return;
        auto asking = askValues(*host, snippet.name, names, QStringLiteral("Run"));
        const std::optional<QStringList> given = co_await std::move(asking);
        if (!given)
            co_return;
        values = *given;
    }
    // Filled even without placeholders: escaped braces lose their backslash.
    QString command = snippet_text::fill(snippet.command, names, values);
    if (snippet.runImmediately)
        command += QLatin1Char('\r');
    for (TerminalSession* terminal : targets())
        terminal->sendText(command);
}

} // namespace brisklane
