#pragma once

#include <QLabel>

namespace brisklane {

// A key label ("Ctrl K"): 11-size muted text in a small bordered box.
class KeyCap : public QLabel {
    Q_OBJECT

public:
    explicit KeyCap(const QString& text, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace brisklane
