#pragma once

#include <QWidget>

class QVariantAnimation;

namespace brisklane {

// A small turning arc in the primary colour, shown while something runs. It turns only while visible.
class Spinner : public QWidget {
    Q_OBJECT

public:
    explicit Spinner(int size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QVariantAnimation* _turn;
    int _angle = 0;
};

} // namespace brisklane
