#pragma once

#include <QPushButton>

namespace brisklane {

// A push button whose face is made of child widgets in its layout (a picture and a label, say) rather than
// its own icon and text. It draws only its background and frame in the theme's style; its text stays set,
// for screen readers and tests, without being drawn. Its size is its layout's.
class BevelButton : public QPushButton {
    Q_OBJECT

public:
    explicit BevelButton(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Makes `child` part of the face: it lets clicks through to the button.
    static void passClicks(QWidget* child);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace brisklane
