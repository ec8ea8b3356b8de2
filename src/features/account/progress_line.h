#pragma once

#include <QWidget>

class QVariantAnimation;

namespace brisklane {

// A thin bar that shows that something runs without saying how far: a primary segment sliding along a
// faint track. It moves only while visible.
class ProgressLine : public QWidget {
    Q_OBJECT

public:
    explicit ProgressLine(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QVariantAnimation* _slide;
    qreal _position = 0;
};

} // namespace brisklane
