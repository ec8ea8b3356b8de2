/*
 * Two small input widgets that take their colours from the theme. The switch is a checkable button
 * that paints itself, so its state and signals are those of QAbstractButton. The segmented control
 * is a row of push buttons of which setCurrent keeps one checked; a click goes through setCurrent
 * and then emits the index.
 */
#include "shell/toggle_switch.h"

#include "theme/theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QStyle>

namespace brisklane {

ToggleSwitch::ToggleSwitch(QWidget* parent, qreal scale)
    : QAbstractButton(parent)
    , _scale(scale) {
    setObjectName(QStringLiteral("ToggleSwitch"));
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(sizeHint());
    // The colours are read while painting, so a repaint is enough to follow a new theme.
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

QColor ToggleSwitch::offTrack() {
    // On light surfaces the border colour nearly vanishes next to the white knob: the off track there is
    // halfway between the faint and the muted text colours, which stands out from both at 3:1 or more.
    if (Theme::instance().current().isDark())
        return Theme::border();
    const QColor faint = Theme::faint();
    const QColor muted = Theme::muted();
    return QColor((faint.red() + muted.red()) / 2, (faint.green() + muted.green()) / 2,
                  (faint.blue() + muted.blue()) / 2);
}

// At scale 0.75 the switch is 30 x 18.
QSize ToggleSwitch::sizeHint() const {
    return QSize(qRound(40 * _scale), qRound(24 * _scale));
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset of 1 leaves room for the focus outline, which is drawn centred on the track's
    // edge.
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = track.height() / 2;
    painter.setPen(hasFocus() ? QPen(Theme::primary(), 1.5) : Qt::NoPen);
    painter.setBrush(isChecked() ? Theme::primary() : offTrack());
    // Set before anything is drawn, so it fades the track and the knob alike.
    if (!isEnabled())
        painter.setOpacity(0.5);
    painter.drawRoundedRect(track, radius, radius);
    const qreal knob = track.height() - 6 * _scale;
    // At scale 1 the track is 38 x 22 and the knob 22 - 6 = 16. It sits at 1 + 3 = 4 when off and
    // at 39 - 3 - 16 = 20 when on.
    const qreal x = isChecked() ? track.right() - 3 * _scale - knob : track.left() + 3 * _scale;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(Qt::white));
    painter.drawEllipse(QRectF(x, track.top() + 3 * _scale, knob, knob));
}

SegmentedControl::SegmentedControl(const QStringList& labels, int current, QWidget* parent)
    : QWidget(parent)
    , _current(current) {
    setObjectName(QStringLiteral("SegmentedControl"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (int i = 0; i < labels.size(); ++i) {
        auto* segment = new QPushButton(labels[i], this);
        segment->setObjectName(QStringLiteral("Segment"));
        segment->setCheckable(true);
        segment->setCursor(Qt::PointingHandCursor);
        segment->setProperty("variant", QStringLiteral("outlined"));
        connect(segment, &QPushButton::clicked, this, [this, i] {
            // A click on the current segment has just unchecked it, and this checks it again.
            setCurrent(i);
            Q_EMIT selected(i);
        });
        row->addWidget(segment, 1);
        _segments.append(segment);
    }
    setCurrent(current);
}

// Emits nothing, so code can set the choice without triggering its own handler. An index outside
// the range leaves no segment checked.
void SegmentedControl::setCurrent(int index) {
    _current = index;
    for (int i = 0; i < _segments.size(); ++i) {
        auto* segment = _segments[i];
        segment->setChecked(i == index);
        segment->setProperty("variant", i == index ? QStringLiteral("filled") : QStringLiteral("outlined"));
        // A changed property does not make the style look at its rules again; removing and
        // reapplying the style does.
        segment->style()->unpolish(segment);
        segment->style()->polish(segment);
    }
}

} // namespace brisklane
