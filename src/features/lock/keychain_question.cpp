/*
 * Builds a centred page with an icon, an explanation and two buttons, and reports the choice
 * through answered(). It stores nothing and does not close itself; acting on the answer is left to
 * whoever is connected to the signal. The icon is drawn by _retint(), once at the end of
 * construction and again whenever the theme changes.
 */
#include "lock/keychain_question.h"

#include "theme/icons.h"
#include "theme/theme.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace brisklane {

KeychainQuestion::KeychainQuestion(const QString& dataDir, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("KeychainQuestion"));
    auto* outer = new QVBoxLayout(this);
    outer->addStretch(1);
    auto* body = new QWidget(this);
    body->setFixedWidth(520);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _icon = new QLabel(body);
    _icon->setAlignment(Qt::AlignCenter);
    column->addWidget(_icon);
    column->addSpacing(16);
    auto* title = new QLabel(QStringLiteral("No keychain found"), body);
    title->setObjectName(QStringLiteral("KeychainTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setFont(Theme::font(18));
    column->addWidget(title);
    column->addSpacing(12);
    auto* text = new QLabel(
        QStringLiteral(
            "Brisklane encrypts your hosts, passwords and keys in a vault and keeps the vault's key in "
            "your desktop's keychain (the Secret Service). No keychain is running in this session.\n\n"
            "Brisklane can keep the key in a file in its data folder instead, readable only by your "
            "user account: ") +
            QDir::toNativeSeparators(dataDir) +
            QStringLiteral(
                "\nAnyone who can read your files can then open the vault. You are asked this once."),
        body);
    text->setObjectName(QStringLiteral("KeychainText"));
    // The text contains a path and "\n" line breaks. Plain text shows both literally, where rich
    // text would interpret markup characters in the path and collapse the breaks.
    text->setTextFormat(Qt::PlainText);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setProperty("tone", QStringLiteral("muted"));
    text->setFont(Theme::font(13.5));
    column->addWidget(text);
    column->addSpacing(24);
    auto* row = new QHBoxLayout();
    row->setSpacing(10);
    row->addStretch(1);
    _quit = new QPushButton(QStringLiteral("Quit"), body);
    _quit->setObjectName(QStringLiteral("QuitButton"));
    _quit->setProperty("variant", QStringLiteral("outlined"));
    _useFile = new QPushButton(QStringLiteral("Keep the key in a file"), body);
    _useFile->setObjectName(QStringLiteral("UseFileButton"));
    _useFile->setProperty("variant", QStringLiteral("filled"));
    row->addWidget(_quit);
    row->addWidget(_useFile);
    row->addStretch(1);
    column->addLayout(row);
    // Stretches rather than an alignment centre the column, so its wrapped texts get their full height.
    auto* centre = new QHBoxLayout();
    centre->addStretch(1);
    centre->addWidget(body);
    centre->addStretch(1);
    outer->addLayout(centre);
    outer->addStretch(1);
    connect(_useFile, &QPushButton::clicked, this, [this] { Q_EMIT answered(true); });
    connect(_quit, &QPushButton::clicked, this, [this] { Q_EMIT answered(false); });
    // The icon is a pixmap painted in the theme's primary colour, so a theme change cannot
    // recolour it; it has to be rendered again.
    connect(&Theme::instance(), &Theme::changed, this, &KeychainQuestion::_retint);
    _retint();
}

// Puts the focus on the file button each time the page is shown, so the keyboard acts on that
// choice unless the user moves to Quit.
void KeychainQuestion::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _useFile->setFocus(Qt::OtherFocusReason);
}

// Passes the widget's current pixel ratio along with the logical size of 48, so the icon is
// rendered for the screen's scale.
void KeychainQuestion::_retint() {
    _icon->setPixmap(icons::pixmap(QStringLiteral("key"), 48, Theme::primary(), devicePixelRatioF()));
}

} // namespace brisklane
