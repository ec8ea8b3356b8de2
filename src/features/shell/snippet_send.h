#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace brisklane {

class OverlayHost;
class TerminalSession;
struct Snippet;

// Placeholders in a snippet's command are written "{{name}}" (blanks inside the braces allowed; a name is a
// letter or "_" followed by letters, digits, "_", "-" or "."). Anything else in braces is plain text. A
// backslash right before the braces keeps them as text ("\{{ inventory_hostname }}" sends
// "{{ inventory_hostname }}"); two backslashes there send one, before a placeholder.
namespace snippet_text {

// The names of the placeholders, each once, in the order they first appear.
QStringList variables(const QString& command);
// The command with every placeholder of a name in `names` replaced by the value at the same index and the
// escapes undone; the values go in as they are.
QString fill(const QString& command, const QStringList& names, const QStringList& values);

} // namespace snippet_text

// Sends a snippet to the terminals `targets` gives (asked after the values, so that it sees the terminals of
// that moment) as the user would type it, with Enter after it when the snippet says so. A command with
// placeholders asks their values once, in one dialog in `host`, first; nothing is sent when the user cancels
// or there is no `host` to ask in. Terminals that close meanwhile are skipped.
QCoro::Task<void> sendSnippet(OverlayHost* host, Snippet snippet,
                              std::function<std::vector<TerminalSession*>()> targets);

} // namespace brisklane
