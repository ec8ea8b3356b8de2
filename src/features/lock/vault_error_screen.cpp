/*
 * Lays out a fixed-width, centred column holding an icon, a title, the given message, a note
 * naming the data folder, and a Quit button. The constructor sets every text once; afterwards only
 * the icon is redrawn, by `_retint`, when the theme changes. The button does not end the program
 * itself: its click is passed on as `quitRequested`, which the owner has to act on.
 */
#include "lock/vault_error_screen.h"

#include "theme/icons.h"
#include "theme/theme.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace brisklane {

VaultErrorScreen::VaultErrorScreen(const QString& message, const QString& dataDir, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("VaultErrorScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->addStretch(1);
    auto* body = new QWidget(this);
    body->setFixedWidth(480);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _icon = new QLabel(body);
    _icon->setAlignment(Qt::AlignCenter);
    column->addWidget(_icon);
    column->addSpacing(16);
    auto* title = new QLabel(QStringLiteral("The vault cannot be opened"), body);
    title->setObjectName(QStringLiteral("VaultErrorTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setFont(Theme::font(18));
    column->addWidget(title);
    column->addSpacing(12);
    _message = new QLabel(message, body);
    _message->setObjectName(QStringLiteral("VaultErrorMessage"));
    // The message comes from the caller. Left to detect the format itself, a QLabel could read
    // text with angle brackets as markup and drop parts of it.
    _message->setTextFormat(Qt::PlainText);
    _message->setAlignment(Qt::AlignCenter);
    _message->setWordWrap(true);
    _message->setFont(Theme::font(13.5));
    _message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(_message);
    column->addSpacing(10);
    auto* note = new QLabel(QStringLiteral("Brisklane has not changed any of its files. They are in ") +
                                QDir::toNativeSeparators(dataDir) + QLatin1Char('.'),
                            body);
    note->setObjectName(QStringLiteral("VaultErrorNote"));
    note->setTextFormat(Qt::PlainText);
    note->setAlignment(Qt::AlignCenter);
    note->setWordWrap(true);
    note->setProperty("tone", QStringLiteral("muted"));
    note->setFont(Theme::font(12.5));
    note->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(note);
    column->addSpacing(24);
    _quit = new QPushButton(QStringLiteral("Quit"), body);
    _quit->setObjectName(QStringLiteral("QuitButton"));
    _quit->setProperty("variant", QStringLiteral("filled"));
    _quit->setMinimumWidth(120);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    row->addWidget(_quit);
    row->addStretch(1);
    column->addLayout(row);
    // Stretches rather than an alignment centre the column, so its wrapped texts get their full height.
    auto* centre = new QHBoxLayout();
    centre->addStretch(1);
    centre->addWidget(body);
    centre->addStretch(1);
    outer->addLayout(centre);
    outer->addStretch(1);
    connect(_quit, &QPushButton::clicked, this, &VaultErrorScreen::quitRequested);
    connect(&Theme::instance(), &Theme::changed, this, &VaultErrorScreen::_retint);
    // Gives the icon its first pixmap; without this call the label would stay empty until the next
    // theme change.
    _retint();
}

QString VaultErrorScreen::message() const {
    return _message->text();
}

void VaultErrorScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Set at each show, so that Space presses Quit without the user first moving to it.
    _quit->setFocus(Qt::OtherFocusReason);
}

void VaultErrorScreen::_retint() {
    // The colour and the screen's pixel ratio are drawn into the pixmap, so a new theme needs a
    // new pixmap, not just a repaint.
    _icon->setPixmap(icons::pixmap(QStringLiteral("alert"), 48, Theme::error(), devicePixelRatioF()));
}

} // namespace brisklane
