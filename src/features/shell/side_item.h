#pragma once

#include <QAbstractButton>
#include <QColor>

#include <optional>

namespace brisklane {

// One 38-high entry of the sidebar. Expanded: icon (18), label (13.5), an optional badge pill (11) and an
// optional status dot. Collapsed: the icon alone with the dot on its top-right corner, and the label as the
// tool tip. Selected entries have the selected background, a border, and icon and label in the primary
// colour; hovered ones the hover background.
class SideItem : public QAbstractButton {
    Q_OBJECT

public:
    SideItem(const QString& icon, const QString& label, QWidget* parent = nullptr);

    void setCollapsed(bool collapsed);
    void setSelected(bool selected);
    // Empty hides the badge.
    void setBadge(const QString& badge);
    void setDot(std::optional<QColor> color);

    bool isSelected() const { return _selected; }
    QString badge() const { return _badge; }
    std::optional<QColor> dot() const { return _dot; }
    QString label() const { return _label; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString _icon;
    QString _label;
    QString _badge;
    std::optional<QColor> _dot;
    bool _collapsed = false;
    bool _selected = false;
};

} // namespace brisklane
