#pragma once

#include "sftp/remote_entry.h"

#include <QList>
#include <QRect>
#include <QSet>
#include <QWidget>

namespace brisklane {

// The rows of the file browser, drawn in one widget: 30 high, icon, name, size, permissions and time (the
// detail columns that do not leave the name room are left out), the selected rows tinted with the primary
// colour. It shows what the pane gives it and reports pointer actions
// on rows and on the empty area below them; the pane owns the listing and the selection.
class SftpListView : public QWidget {
    Q_OBJECT

public:
    static constexpr int rowHeight = 30;

    explicit SftpListView(QWidget* parent = nullptr);

    void setEntries(const QList<RemoteEntry>& entries, const QSet<QString>& selection);
    void setSelection(const QSet<QString>& selection);
    // The row at a point of this widget, or -1 below the rows.
    int rowAt(QPoint point) const;
    QRect rowRect(int row) const;

    QSize sizeHint() const override;

    // Where the parts of a row go at a width. The detail columns give way to the name as the list narrows:
    // the time goes first, then the permissions, then the size; a hidden column has an empty rectangle.
    struct Columns {
        QRect icon;
        QRect name;
        QRect size;
        QRect permissions;
        QRect time;
    };
    static Columns columnsAt(int width, int top = 0, int height = rowHeight);
    static constexpr int minimumNameWidth = 140;

Q_SIGNALS:
    void rowPressed(int row, bool toggle);
    void rowActivated(int row);
    void rowContext(int row, QPoint globalPosition);
    void backgroundPressed();
    void backgroundContext(QPoint globalPosition);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QList<RemoteEntry> _entries;
    QSet<QString> _selection;
};

} // namespace brisklane
