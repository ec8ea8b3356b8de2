#pragma once

#include <QColor>
#include <QWidget>

#include <functional>

namespace brisklane {

// The leading item of a panel row: an icon in a colour, optionally on a rounded tile of the same colour at
// a low opacity. The colour is asked for at every paint, so a theme change re-tints it.
class IconTile : public QWidget {
    Q_OBJECT

public:
    struct Look {
        QString icon;
        std::function<QColor()> color;
        int iconSize = 17;
        int tileSize = 30; // the widget's side
        int tileAlpha = 0; // 0..255; 0 draws no tile
    };

    explicit IconTile(Look look, QWidget* parent = nullptr);

    QString iconName() const { return _look.icon; }
    QColor color() const { return _look.color(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Look _look;
};

// A small filled circle (the SFTP panel's "tab open" mark); its colour is asked for at every paint.
class Dot : public QWidget {
    Q_OBJECT

public:
    Dot(int diameter, std::function<QColor()> color, QWidget* parent = nullptr);
    QColor color() const { return _color(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<QColor()> _color;
};

} // namespace brisklane
