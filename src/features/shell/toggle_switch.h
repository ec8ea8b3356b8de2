#pragma once

#include <QAbstractButton>
#include <QColor>

namespace brisklane {

// An on/off switch: a rounded track (primary when on, `offTrack` when off) with a round knob. Checkable;
// a click or Space flips it and emits `toggled`. `scale` draws it smaller (the tunnel rows use 0.8).
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT

public:
    explicit ToggleSwitch(QWidget* parent = nullptr, qreal scale = 1.0);

    QSize sizeHint() const override;
    // The track colour while off, in the current theme.
    static QColor offTrack();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal _scale;
};

// A row of mutually exclusive segments; exactly one is selected. `selected` is emitted when the user picks
// another one.
class SegmentedControl : public QWidget {
    Q_OBJECT

public:
    SegmentedControl(const QStringList& labels, int current, QWidget* parent = nullptr);

    int current() const { return _current; }
    void setCurrent(int index);
    // The segment buttons, for tests and for the accessible names.
    QList<QAbstractButton*> segments() const { return _segments; }

Q_SIGNALS:
    void selected(int index);

private:
    QList<QAbstractButton*> _segments;
    int _current;
};

} // namespace brisklane
