#pragma once

#include <QScrollArea>

class QLabel;
class QVBoxLayout;

namespace brisklane {

// The scrolling list of a side panel: rows added in order, or one muted line (13) when there is nothing to
// list. `clear` deletes the rows, so a panel rebuilds its rows from the current state without keeping any.
class PanelList : public QScrollArea {
    Q_OBJECT

public:
    explicit PanelList(QWidget* parent = nullptr);

    void clear();
    void add(QWidget* row);
    // Shows `text` instead of rows (after `clear`).
    void setEmptyText(const QString& text);
    QString emptyText() const;
    QList<QWidget*> rows() const { return _rows; }

private:
    QWidget* _body;
    QVBoxLayout* _column;
    QLabel* _empty;
    QList<QWidget*> _rows;
};

} // namespace brisklane
