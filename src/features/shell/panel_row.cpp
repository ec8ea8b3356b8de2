/*
 * Builds a panel row from its content and turns mouse and keyboard input into two signals, one for
 * activation and one for the context menu. The labels hold altered text, cut short or with joiners
 * added, so the originals are kept beside them and the getters return those. The hover and focus
 * background is not stored: it is worked out at paint time, which is why pointer enter and leave
 * ask for a repaint.
 */
#include "shell/panel_row.h"

#include "theme/theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace brisklane {

namespace {

// The text with a word joiner after every hyphen: lines then break only at spaces, so an arrow "->", a host
// name with hyphens or a date stays on one line.
QString wholeWords(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('-'), QStringLiteral("-\u2060"));
    return out;
}

} // namespace

PanelRow::PanelRow(Content content, QWidget* parent)
    : QWidget(parent)
    , _subtitleColor(content.subtitleColor) {
    setObjectName(QStringLiteral("PanelRow"));
    // The row is reached by Tab but does not take the focus when clicked, so a click leaves the
    // focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(content.title);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(10);
    if (content.leading)
        row->addWidget(content.leading, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    _title = new QLabel(this);
    _title->setTextFormat(Qt::PlainText);
    _title->setFont(Theme::font(13.5));
    // Ignored makes the layout disregard the text's own width, so a long title is cut to fit the
    // row instead of widening the panel.
    _title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _subtitle = new QLabel(this);
    _subtitle->setTextFormat(Qt::PlainText);
    _subtitle->setWordWrap(true);
    _subtitle->setFont(content.monospace ? Theme::monospaceFont(11.5) : Theme::font(11.5));
    // Room for two lines of the chosen font and 2 spare; further lines are clipped. The detail
    // label has no such limit.
    _subtitle->setMaximumHeight(QFontMetrics(_subtitle->font()).lineSpacing() * 2 + 2);
    _subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The ARGB form keeps a translucent colour's alpha. A colour given here is fixed, while the
    // tone property leaves the choice to the style.
    if (_subtitleColor)
        _subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(_subtitleColor->name(QColor::HexArgb)));
    else
        _subtitle->setProperty("tone", QStringLiteral("muted"));
    _detail = new QLabel(this);
    _detail->setObjectName(QStringLiteral("PanelRowDetail"));
    _detail->setTextFormat(Qt::PlainText);
    _detail->setWordWrap(true);
    _detail->setFont(Theme::font(11.5));
    _detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    if (content.detailColor)
        _detail->setStyleSheet(QStringLiteral("color: %1;").arg(content.detailColor->name(QColor::HexArgb)));
    else
        _detail->setProperty("tone", QStringLiteral("muted"));
    _detail->setText(wholeWords(content.detail));
    _fullDetail = content.detail;
    _detail->setVisible(!content.detail.isEmpty());
    texts->addWidget(_title);
    texts->addWidget(_subtitle);
    texts->addWidget(_detail);
    row->addLayout(texts, 1);
    if (content.trailing)
        row->addWidget(content.trailing, 0, Qt::AlignVCenter);
    // Set through the setters, so that the full texts, the tooltip and the visibility are filled
    // in the same way as on later changes.
    setTitle(content.title);
    setSubtitle(content.subtitle);
}

void PanelRow::setTitle(const QString& title) {
    _fullTitle = title;
    _title->setToolTip(title);
    _elide();
}

// Cuts from the full title, not from the text shown, so a row that gets wider shows the missing
// letters again. It has to run after a change of either the title or the width.
void PanelRow::_elide() {
    const int width = std::max(0, _title->width());
    _title->setText(QFontMetrics(_title->font()).elidedText(_fullTitle, Qt::ElideRight, width));
}

void PanelRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _elide();
}

void PanelRow::setSubtitle(const QString& subtitle) {
    _fullSubtitle = subtitle;
    _subtitle->setText(wholeWords(subtitle));
    _subtitle->setVisible(!subtitle.isEmpty());
}

QString PanelRow::title() const {
    return _fullTitle;
}

QString PanelRow::subtitle() const {
    return _fullSubtitle;
}

QString PanelRow::detail() const {
    return _fullDetail;
}

void PanelRow::enterEvent(QEnterEvent* event) {
    update();
    QWidget::enterEvent(event);
}

void PanelRow::leaveEvent(QEvent* event) {
    update();
    QWidget::leaveEvent(event);
}

void PanelRow::mouseReleaseEvent(QMouseEvent* event) {
    // The release comes to the row where the press began even if the pointer has moved off, so
    // dragging out before letting go cancels the click.
    if (!rect().contains(event->position().toPoint()))
        return;
    if (event->button() == Qt::LeftButton)
        Q_EMIT clicked();
    else if (event->button() == Qt::RightButton)
        Q_EMIT contextRequested(event->globalPosition().toPoint());
}

void PanelRow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        Q_EMIT clicked();
        return;
    }
    if (event->key() == Qt::Key_Menu) {
        // There is no pointer position for a key press, so the menu is asked for at the row's
        // centre.
        Q_EMIT contextRequested(mapToGlobal(rect().center()));
        return;
    }
    QWidget::keyPressEvent(event);
}

void PanelRow::paintEvent(QPaintEvent*) {
    // Focus gets the same background as hover, which shows keyboard users the current row.
    if (!underMouse() && !hasFocus())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::hover());
    painter.drawRoundedRect(QRectF(rect()), 7, 7);
}

} // namespace brisklane
