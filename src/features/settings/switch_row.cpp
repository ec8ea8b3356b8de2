/*
 * Lays out one on/off setting and passes clicks on. Title and subtitle also serve as the switch's
 * accessible name and description, so their setters change both places together. The row stores no
 * setting: a click goes out as toggledByUser, and the owner answers with setValue.
 */
#include "settings/switch_row.h"

#include "shell/toggle_switch.h"
#include "theme/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace brisklane {

SwitchRow::SwitchRow(const QString& name, const QString& title, const QString& subtitle, QWidget* parent)
    : QWidget(parent) {
    setObjectName(name);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(16);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    _title = new QLabel(title, this);
    _title->setObjectName(QStringLiteral("SwitchTitle"));
    _title->setTextFormat(Qt::PlainText);
    _title->setWordWrap(true);
    _title->setFont(Theme::font(13, QFont::Medium));
    _subtitle = new QLabel(subtitle, this);
    _subtitle->setObjectName(QStringLiteral("SwitchSubtitle"));
    _subtitle->setTextFormat(Qt::PlainText);
    _subtitle->setWordWrap(true);
    _subtitle->setFont(Theme::font(12));
    _subtitle->setProperty("tone", QStringLiteral("muted"));
    texts->addWidget(_title);
    texts->addWidget(_subtitle);
    // The stretch gives the texts all the spare width, which keeps the switch at the right end.
    row->addLayout(texts, 1);
    _switch = new ToggleSwitch(this);
    _switch->setAccessibleName(title);
    _switch->setAccessibleDescription(subtitle);
    row->addWidget(_switch, 0, Qt::AlignVCenter);
    // A click flips the switch at once; the stored value puts it right again through setValue.
    connect(_switch, &ToggleSwitch::clicked, this, &SwitchRow::toggledByUser);
}

void SwitchRow::setTitle(const QString& title) {
    _title->setText(title);
    _switch->setAccessibleName(title);
}

void SwitchRow::setSubtitle(const QString& subtitle) {
    _subtitle->setText(subtitle);
    _switch->setAccessibleDescription(subtitle);
}

// Only clicked is wired to toggledByUser, so showing a stored value is not taken for a request to
// store it again.
void SwitchRow::setValue(bool on) {
    _switch->setChecked(on);
}

// The shown state, which after a click can differ from the stored one until the owner calls
// setValue.
bool SwitchRow::value() const {
    return _switch->isChecked();
}

QString SwitchRow::title() const {
    return _title->text();
}

QString SwitchRow::subtitle() const {
    return _subtitle->text();
}

} // namespace brisklane
