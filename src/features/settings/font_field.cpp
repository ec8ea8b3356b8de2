/*
 * Provides a text field for a font family that suggests installed fonts and reports a name once
 * the user has finished it. Typing sets _edited, which makes setValue leave the text alone. Enter,
 * the Apply action and a pick from the suggestions all lead to _commit, which clears the flag and
 * emits the name. The suggestions do not restrict the input: a name that is not installed is
 * emitted too.
 */
#include "settings/font_field.h"

#include "theme/icons.h"
#include "theme/theme.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCompleter>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace brisklane {

namespace {

QStringList families(bool monospaceOnly) {
    QStringList names;
    for (const QString& family : QFontDatabase::families()) {
        if (QFontDatabase::isPrivateFamily(family))
            continue;
        if (!monospaceOnly || QFontDatabase::isFixedPitch(family))
            names.append(family);
    }
    return names;
}

} // namespace

FontField::FontField(const QString& name, const QString& label, const QString& hint, bool monospaceOnly,
                     QWidget* parent)
    : QWidget(parent) {
    setObjectName(name);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    _field = new QLineEdit(this);
    _field->setObjectName(QStringLiteral("FontName"));
    _field->setAccessibleName(label);
    _field->setAccessibleDescription(hint);
    _apply = new QAction(QStringLiteral("Apply"), _field);
    _apply->setObjectName(QStringLiteral("ApplyFont"));
    _apply->setToolTip(QStringLiteral("Apply"));
    _field->addAction(_apply, QLineEdit::TrailingPosition);
    column->addWidget(_field);
    auto* hintLabel = new QLabel(hint, this);
    hintLabel->setObjectName(QStringLiteral("FontHint"));
    hintLabel->setTextFormat(Qt::PlainText);
    hintLabel->setWordWrap(true);
    hintLabel->setFont(Theme::font(12));
    hintLabel->setProperty("tone", QStringLiteral("muted"));
    column->addWidget(hintLabel);

    auto* completer = new QCompleter(families(monospaceOnly), this);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    // Matches anywhere in the name, so "mono" finds "JetBrains Mono".
    completer->setFilterMode(Qt::MatchContains);
    _field->setCompleter(completer);

    // textEdited is not emitted for setText, so values set by code do not mark the field as
    // edited.
    connect(_field, &QLineEdit::textEdited, this, [this] { _edited = true; });
    connect(_field, &QLineEdit::returnPressed, this, &FontField::_commit);
    connect(_apply, &QAction::triggered, this, &FontField::_commit);
    // Picking a family from the list is as good as pressing Enter on it.
    connect(completer, qOverload<const QString&>(&QCompleter::activated), this,
            [this](const QString& family) {
                // _commit reads the field, so the picked name is put there first.
                _field->setText(family);
                _commit();
            });
    connect(&Theme::instance(), &Theme::changed, this, &FontField::_tintIcon);
    _tintIcon();
}

// A value that arrives during typing is dropped, not kept for later. The comparison avoids a
// needless setText, which would move the cursor to the end.
void FontField::setValue(const QString& family) {
    if (!_edited && _field->text() != family)
        _field->setText(family);
}

void FontField::_commit() {
    // Cleared before the signal, so that a setValue called in response is accepted. Surrounding
    // blanks are removed, and an empty name is emitted like any other.
    _edited = false;
    const QString family = _field->text().trimmed();
    _field->setText(family);
    Q_EMIT committed(family);
}

void FontField::_tintIcon() {
    _apply->setIcon(icons::icon(QStringLiteral("check"), Theme::primary()));
}

} // namespace brisklane
