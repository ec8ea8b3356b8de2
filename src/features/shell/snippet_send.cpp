#include "shell/snippet_send.h"

#include "models/snippet.h"
#include "shell/dialogs.h"
#include "ssh/terminal_session.h"

#include <QRegularExpression>

namespace brisklane {

namespace {

const QRegularExpression& placeholder() {
    static const QRegularExpression pattern(QStringLiteral(R"(\{\{\s*([A-Za-z_][A-Za-z0-9_.\-]*)\s*\}\})"));
    return pattern;
}

} // namespace

namespace snippet_text {

QStringList variables(const QString& command) {
    QStringList names;
    for (const QRegularExpressionMatch& match : placeholder().globalMatch(command)) {
        const QString name = match.captured(1);
        if (!names.contains(name))
            names.append(name);
    }
    return names;
}

QString fill(const QString& command, const QStringList& names, const QStringList& values) {
    QString out;
    qsizetype copied = 0;
    for (const QRegularExpressionMatch& match : placeholder().globalMatch(command)) {
        const qsizetype index = names.indexOf(match.captured(1));
        if (index < 0 || index >= values.size())
            continue;
        out += QStringView(command).mid(copied, match.capturedStart() - copied);
        out += values[index];
        copied = match.capturedEnd();
    }
    out += QStringView(command).mid(copied);
    return out;
}

} // namespace snippet_text

QCoro::Task<void> sendSnippet(OverlayHost* host, Snippet snippet,
                              std::function<std::vector<TerminalSession*>()> targets) {
    QString command = snippet.command;
    const QStringList names = snippet_text::variables(command);
    if (!names.isEmpty()) {
        if (!host)
            co_return;
        auto asking = askValues(*host, snippet.name, names, QStringLiteral("Run"));
        const std::optional<QStringList> values = co_await std::move(asking);
        if (!values)
            co_return;
        command = snippet_text::fill(command, names, *values);
    }
    if (snippet.runImmediately)
        command += QLatin1Char('\r');
    for (TerminalSession* terminal : targets())
        terminal->sendText(command);
}

} // namespace brisklane
