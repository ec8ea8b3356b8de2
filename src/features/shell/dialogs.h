#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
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

// The question of a file operation whose target name is taken: "Skip", "Keep both" or "Replace", with an
// "Apply to all" check box when `several` items go. Escape and a click outside answer "Skip".
struct ClashAnswer {
    enum Choice { skip, keepBoth, replace };
    Choice choice = skip;
    bool forAll = false;
};
QCoro::Task<ClashAnswer> askOnClash(OverlayHost& host, QString name, QString where, bool several);

// A large plain-text editor (900 x 600, monospace 13). "Save (Ctrl+S)" hands the text to `save`, which
// writes it and gives an error message, empty once written: the editor stays open while it runs and, on an
// error, shows the message and keeps the text. A text the user did not change is not handed over; the editor
// just closes. "Cancel", Escape and a click outside close it, after asking first when the text was changed.
// With `readOnlyReason` the text cannot be changed or saved and the reason shows above it. Completes with
// true once saved.
using SaveText = std::function<QCoro::Task<QString>(QString text)>;
QCoro::Task<bool> editText(OverlayHost& host, QString title, QString text, SaveText save,
                           QString readOnlyReason = QString());

} // namespace brisklane
