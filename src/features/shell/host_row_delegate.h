#pragma once

#include <QStyledItemDelegate>

namespace brisklane {

// Paints the rows of a HostListModel as the side panels' rows look: a host is a server icon on a tinted tile,
// its name (13.5) over "user@address" (11.5, muted) and, when AI access is on, a sparkle at the right; the
// hover colour lies under the pointer and under the current row while the list has the focus. A heading is a
// folder icon and the group's name (12, semi-bold). Rows keep the lists' 8 margin at the sides and 2 between
// them. Heights depend only on the kind of row, so laying out thousands of rows costs no text measuring.
class HostRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit HostRowDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Where a host row's AI mark sits within the row's rectangle `row`.
    static QRect aiMarkRect(const QRect& row);

    static constexpr int sideMargin = 8; // the list's margin at the left and right
    static constexpr int rowGap = 2;     // between rows

private:
    void _measure() const;

    mutable QString _measuredFamily;
    mutable int _titleHeight = 0;
    mutable int _subtitleHeight = 0;
    mutable int _hostHeight = 0;
    mutable int _headingHeight = 0;
};

} // namespace brisklane
