/*
 * Shows the host rows, turns keys and mouse releases into signals that carry a host id, and lays a
 * text label over the viewport while there are no rows. Headings are recognised by their empty
 * host id, so activation, menus and key movement all go through hostIdOf. The label is brought up
 * to date by _refreshEmpty, which runs when the model, its row count, the text or the view's size
 * changes.
 */
#include "shell/host_list_view.h"

#include "shell/host_list_model.h"
#include "shell/host_row_delegate.h"
#include "theme/theme.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>

namespace brisklane {

HostListView::HostListView(QWidget* parent)
    : QListView(parent) {
    setObjectName(QStringLiteral("HostListView"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Without selection the view still has a current index, and that is what the keyboard handling
    // works on.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Moves must arrive with no button pressed, or the delegate would not learn which row lies
    // under the pointer.
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
    viewport()->setAutoFillBackground(false);
    setItemDelegate(new HostRowDelegate(this));
    _empty = new QLabel(viewport());
    _empty->setObjectName(QStringLiteral("PanelEmptyText"));
    _empty->setTextFormat(Qt::PlainText);
    _empty->setWordWrap(true);
    _empty->setProperty("tone", QStringLiteral("muted"));
    _empty->setFont(Theme::font(13));
    _empty->setContentsMargins(8, 8, 8, 8);
    _empty->hide();
    // The delegate reads the theme's colours while painting, so a repaint is enough after a theme
    // change.
    connect(&Theme::instance(), &Theme::changed, viewport(), qOverload<>(&QWidget::update));
}

void HostListView::setModel(QAbstractItemModel* model) {
    QListView::setModel(model);
    if (!model)
        return;
    // These are the signals after which the row count can differ; a plain data change cannot make
    // the list empty or fill it.
    connect(model, &QAbstractItemModel::rowsInserted, this, &HostListView::_refreshEmpty);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &HostListView::_refreshEmpty);
    connect(model, &QAbstractItemModel::modelReset, this, &HostListView::_refreshEmpty);
    connect(model, &QAbstractItemModel::layoutChanged, this, &HostListView::_refreshEmpty);
    _refreshEmpty();
}

void HostListView::setEmptyText(const QString& text) {
    _emptyText = text;
    _refreshEmpty();
}

QString HostListView::emptyText() const {
    // isHidden reports the label's own state, so the answer is right even before the view itself
    // is on screen.
    return _empty->isHidden() ? QString() : _empty->text();
}

void HostListView::_refreshEmpty() {
    const bool empty = !model() || model()->rowCount() == 0;
    _empty->setText(_emptyText);
    _empty->setVisible(empty && !_emptyText.isEmpty());
    // The label wraps, so its height depends on the width left between the margins: a viewport 300
    // wide leaves 300 - 2 * 8 = 284. That is why resizeEvent has to come back here.
    _empty->setGeometry(HostRowDelegate::sideMargin, 0, viewport()->width() - 2 * HostRowDelegate::sideMargin,
                        _empty->heightForWidth(viewport()->width() - 2 * HostRowDelegate::sideMargin));
}

QString HostListView::hostIdOf(const QModelIndex& index) {
    // An invalid index yields an empty QVariant and so an empty id, which lets callers pass
    // currentIndex() or indexAt() unchecked.
    return index.data(HostListModel::hostIdRole).toString();
}

QModelIndex HostListView::indexOfHost(const QString& hostId) const {
    if (!model())
        return {};
    for (int row = 0; row < model()->rowCount(); ++row) {
        const QModelIndex index = model()->index(row, 0);
        if (hostIdOf(index) == hostId)
            return index;
    }
    return {};
}

void HostListView::keyPressEvent(QKeyEvent* event) {
    const QModelIndex current = currentIndex();
    const QString hostId = hostIdOf(current);
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (!hostId.isEmpty()) {
            Q_EMIT hostActivated(hostId);
            return;
        }
        break;
    case Qt::Key_Down:
    case Qt::Key_Up:
    case Qt::Key_Home:
    case Qt::Key_End:
        // Headings cannot be current: the keys step over them to the next host.
        if (model() && model()->rowCount() > 0) {
            const int rows = model()->rowCount();
            const bool down = event->key() == Qt::Key_Down || event->key() == Qt::Key_Home;
            // Home starts at the first row and searches downwards, End starts at the last and
            // searches upwards. With a heading at 0, hosts at 1 and 2, a heading at 3 and a host
            // at 4, Down from 2 tries 3 and lands on 4.
            int row = event->key() == Qt::Key_Home  ? 0
                      : event->key() == Qt::Key_End ? rows - 1
                      : current.isValid()           ? current.row() + (down ? 1 : -1)
                                                    : 0;
            while (row >= 0 && row < rows && hostIdOf(model()->index(row, 0)).isEmpty())
                row += down ? 1 : -1;
            // Running off either end leaves the current row as it was: Up from row 1 below a
            // heading at row 0 reaches -1. The key still counts as handled.
            if (row >= 0 && row < rows) {
                setCurrentIndex(model()->index(row, 0));
                scrollTo(currentIndex());
            }
            return;
        }
        break;
    case Qt::Key_Menu:
        if (!hostId.isEmpty()) {
            // A key press has no pointer position, so the menu is placed at the centre of the
            // current row.
            Q_EMIT menuRequested(hostId, viewport()->mapToGlobal(visualRect(current).center()));
            return;
        }
        break;
    default:
        break;
    }
    QListView::keyPressEvent(event);
}

void HostListView::mouseReleaseEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    // The id is copied before the base class handles the release, so the signals below do not
    // depend on the index still being valid.
    const QString hostId = hostIdOf(index);
    QListView::mouseReleaseEvent(event);
    if (hostId.isEmpty())
        return;
    if (event->button() == Qt::LeftButton)
        Q_EMIT hostActivated(hostId);
    else if (event->button() == Qt::RightButton)
        Q_EMIT menuRequested(hostId, event->globalPosition().toPoint());
}

void HostListView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    _refreshEmpty();
}

} // namespace brisklane
