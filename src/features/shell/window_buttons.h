#pragma once

#include <QAbstractButton>
#include <QWidget>

namespace brisklane {

// One window button, 46 x 44, with its glyph drawn at 10 x 10 in the centre. Transparent unless hovered;
// hover and pressed colours from the theme, or red with a white glyph for the close button.
class WinButton : public QAbstractButton {
    Q_OBJECT

public:
    enum class Glyph { minimize, maximize, restore, close };

    WinButton(Glyph glyph, QWidget* parent = nullptr);

    void setGlyph(Glyph glyph);
    Glyph glyph() const { return _glyph; }

    // Draws the glyph as 1-wide lines in the 10 x 10 box at `topLeft`.
    static void paintGlyph(QPainter& painter, QPointF topLeft, Glyph glyph, const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Glyph _glyph;
};

// Minimise, maximise or restore, and close, following the window's real state: maximising by a double click
// on the title bar or by the system switches the middle glyph too.
class WindowButtons : public QWidget {
    Q_OBJECT

public:
    explicit WindowButtons(QWidget* parent = nullptr);

    bool maximized() const { return _maximized; }
    WinButton* minimizeButton() const { return _minimize; }
    WinButton* maximizeButton() const { return _maximize; }
    WinButton* closeButton() const { return _close; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void _sync();

    WinButton* _minimize;
    WinButton* _maximize;
    WinButton* _close;
    bool _maximized = false;
    QWidget* _watched = nullptr;
};

} // namespace brisklane
