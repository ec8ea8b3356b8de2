#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace brisklane {

class OverlayCard;
class OverlayHost;

// Opens `card` in `host` and completes with its answer (none when it is cancelled, dismissed or destroyed
// first). The dialogs below and the editors of other screens open through it.
QCoro::Task<std::optional<QString>> openCard(OverlayHost& host, OverlayCard* card);

// The small dialogs that many screens share. Each opens modally in `host`, takes the current theme, and
// completes when the user answers; a card that disappears with its window answers as if cancelled.

// A one-line text prompt 360 wide: the entered text trimmed of surrounding white space, or none when nothing
// is left, on "Cancel", Escape or a click outside. With `obscure` every character shows as "•".
QCoro::Task<std::optional<QString>> promptText(OverlayHost& host, QString title, QString initial = QString(),
                                               bool obscure = false);

// One field per name, each labelled with its name, under `title`, with "Cancel" and `action`: the values in
// the order of `names` (empty ones allowed) on `action` or Enter in the last field (Enter in another goes to
// the next field), none on "Cancel", Escape or a click outside.
QCoro::Task<std::optional<QStringList>> askValues(OverlayHost& host, QString title, QStringList names,
                                                  QString action);

// A confirmation of something that cannot be undone: true only when the user presses the danger button,
// "Delete" unless `action` names it ("ConfirmButton" then, "DeleteButton" for "Delete").
QCoro::Task<bool> confirm(OverlayHost& host, QString title, QString message, QString action = QString());

// A large plain-text editor (900 x 600, monospace 13): the whole text unchanged on "Save (Ctrl+S)" or Ctrl+S,
// none on "Cancel".
QCoro::Task<std::optional<QString>> editText(OverlayHost& host, QString title, QString text);

} // namespace brisklane
