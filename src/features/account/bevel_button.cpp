/*
 * Draws a push button's frame without its text and icon, and takes its size from the child widgets
 * in its layout. With no layout set, the size falls back to that of an ordinary button.
 */
#include "account/bevel_button.h"

#include <QLayout>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace brisklane {

BevelButton::BevelButton(QWidget* parent)
    : QPushButton(parent) {
    setCursor(Qt::PointingHandCursor);
}

QSize BevelButton::sizeHint() const {
    return layout() ? layout()->sizeHint().expandedTo(minimumSize()) : QPushButton::sizeHint();
}

QSize BevelButton::minimumSizeHint() const {
    return layout() ? layout()->minimumSize().expandedTo(minimumSize()) : QPushButton::minimumSizeHint();
}

void BevelButton::passClicks(QWidget* child) {
    child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void BevelButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Clears the drawing options alone; the button's own text stays as it was set.
    option.text.clear();
    option.icon = QIcon();
    painter.drawControl(QStyle::CE_PushButtonBevel, option);
}

} // namespace brisklane
