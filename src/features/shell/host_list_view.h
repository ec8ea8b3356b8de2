#pragma once

#include <QListView>

class QLabel;

namespace brisklane {

// A side panel's list of hosts on a HostListModel (through a filter), painted by HostRowDelegate. A click or
// Enter on a host emits `hostActivated`; a secondary click or the menu key emits `menuRequested` with the
// screen position for the context menu. When the list has no rows it shows one muted line (13) instead.
class HostListView : public QListView {
    Q_OBJECT

public:
    explicit HostListView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;

    void setEmptyText(const QString& text);
    // The line shown while there are no rows; empty while rows are shown.
    QString emptyText() const;
    // The host id of `index`'s row, empty for a heading.
    static QString hostIdOf(const QModelIndex& index);
    // The row of the host `hostId` in the view's model, invalid when it is not shown.
    QModelIndex indexOfHost(const QString& hostId) const;

Q_SIGNALS:
    void hostActivated(const QString& hostId);
    void menuRequested(const QString& hostId, QPoint globalPosition);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void _refreshEmpty();

    QString _emptyText;
    QLabel* _empty;
};

} // namespace brisklane
