/*
 * Small builders that give forms and dialogs the same fonts, spacing and object names. Each widget
 * gets a Qt parent that owns it, so callers use the returned pointers without deleting them.
 * Nothing is connected here; reacting to clicks and edits is left to the caller.
 */
#include "shell/form.h"

#include "theme/theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace brisklane::form {

// Returns a new box holding the caption above the field. The field moves into that box, which from
// then on owns it, so callers place the box in their layout and not the field.
QWidget* labelled(const QString& label, QWidget* field, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* caption = new QLabel(label, box);
    // QLabel would otherwise guess the format, and a text with tags such as "<b>" would be
    // rendered instead of shown as typed.
    caption->setTextFormat(Qt::PlainText);
    caption->setFont(Theme::font(12, QFont::Medium));
    caption->setProperty("tone", QStringLiteral("muted"));
    caption->setBuddy(field);
    column->addWidget(caption);
    field->setParent(box);
    column->addWidget(field);
    // A name the field already has is kept, such as the one lineEdit sets; only an unnamed field
    // takes the caption's text.
    if (field->accessibleName().isEmpty())
        field->setAccessibleName(label);
    return box;
}

QLineEdit* lineEdit(const QString& name, const QString& label, const QString& text, QWidget* parent) {
    auto* field = new QLineEdit(text, parent);
    field->setObjectName(name);
    field->setAccessibleName(label);
    return field;
}

QLabel* hint(const QString& text, QWidget* parent, qreal pixelSize) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(Theme::font(pixelSize));
    label->setProperty("tone", QStringLiteral("muted"));
    return label;
}

QLabel* title(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("DialogTitle"));
    label->setTextFormat(Qt::PlainText);
    label->setFont(Theme::font(18, QFont::DemiBold));
    return label;
}

QPushButton* button(const QString& text, const char* variant, const QString& name, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setProperty("variant", QString::fromLatin1(variant));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// Appends the row to `into`, which takes over the row layout, while `parent` is given to the
// buttons. The leading stretch pushes them to the right edge, Cancel before Save.
CancelSave addCancelSaveRow(QBoxLayout* into, QWidget* parent) {
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    row->addStretch();
    const CancelSave buttons{button(QStringLiteral("Cancel"), "text", QStringLiteral("CancelButton"), parent),
                             button(QStringLiteral("Save"), "filled", QStringLiteral("SaveButton"), parent)};
    row->addWidget(buttons.cancel);
    row->addWidget(buttons.save);
    into->addLayout(row);
    return buttons;
}

} // namespace brisklane::form
