/*
 * Paints a list of remote files in rows of one fixed height and reports mouse input as signals.
 * Rows are found by dividing y by rowHeight, both for painting and for clicks, so the two agree as
 * long as that height is the same for every row. A click does not change the selection here: the
 * owner hears of it through a signal and answers with setSelection or setEntries. Signals carry
 * row indexes, which hold only until the next setEntries.
 */
#include "sftp/sftp_list_view.h"

#include "sftp/sftp_format.h"
#include "theme/icons.h"
#include "theme/theme.h"

#include <QMouseEvent>
#include <QPainter>

namespace brisklane {

namespace {

constexpr int sizeColumn = 80;
constexpr int permissionsColumn = 90;
constexpr int timeColumn = 130;
constexpr int padding = 12;
const QColor amber(0xF5, 0x9E, 0x0B);

} // namespace

SftpListView::SftpListView(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("SftpList"));
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Files"));
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

// The selection holds paths, not rows, so it stays right when the entries come in another order.
// The minimum height makes room for all rows, since the view has no scrolling of its own.
void SftpListView::setEntries(const QList<RemoteEntry>& entries, const QSet<QString>& selection) {
    _entries = entries;
    _selection = selection;
    setMinimumHeight(int(_entries.size()) * rowHeight);
    updateGeometry();
    update();
}

void SftpListView::setSelection(const QSet<QString>& selection) {
    _selection = selection;
    update();
}

QSize SftpListView::sizeHint() const {
    return QSize(400, int(_entries.size()) * rowHeight);
}

// Depends on its arguments alone, so rows of one width get the same columns and line up. The name
// starts at 12 + 17 + 8 = 37. At width 600 with all details shown, these start at 588 - 300 = 288
// and the name gets 288 - 8 - 37 = 243.
SftpListView::Columns SftpListView::columnsAt(int width, int top, int height) {
    Columns columns;
    columns.icon = QRect(padding, top, 17, height);
    const int nameLeft = padding + 17 + 8;
    const int right = width - padding;
    // Each column shown takes its width from the right; one more is shown only while the name keeps its room.
    const int widths[] = {sizeColumn, permissionsColumn, timeColumn};
    int shown = 3;
    const auto detailWidth = [&widths](int count) {
        int sum = 0;
        for (int i = 0; i < count; ++i)
            sum += widths[i];
        return sum;
    };
    // Columns are dropped from the end of widths: the time first, then the permissions, then the
    // size. With none left the name runs to the right padding.
    while (shown > 0 && right - detailWidth(shown) - 8 - nameLeft < minimumNameWidth)
        --shown;
    int left = right - detailWidth(shown);
    columns.name = QRect(nameLeft, top, std::max(0, left - (shown > 0 ? 8 : 0) - nameLeft), height);
    QRect* rects[] = {&columns.size, &columns.permissions, &columns.time};
    // Columns not shown keep their default empty QRect, which paintEvent tests before drawing.
    for (int i = 0; i < shown; ++i) {
        *rects[i] = QRect(left, top, widths[i], height);
        left += widths[i];
    }
    return columns;
}

// The sign is checked because integer division rounds toward zero: y = -1 would otherwise give row
// 0.
int SftpListView::rowAt(QPoint point) const {
    const int row = point.y() / rowHeight;
    return point.y() >= 0 && row < _entries.size() ? row : -1;
}

QRect SftpListView::rowRect(int row) const {
    return QRect(0, row * rowHeight, width(), rowHeight);
}

void SftpListView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect dirty = event->rect();
    // Only rows that touch the dirty area are painted, so long lists stay cheap. With no entries
    // last is -1 and the loop does not run.
    const int first = std::max(0, dirty.top() / rowHeight);
    const int last = std::min(int(_entries.size()) - 1, dirty.bottom() / rowHeight);
    const QFont nameFont = Theme::font(13);
    const QFont detailFont = Theme::font(11);
    const QFont monoFont = Theme::monospaceFont(11);
    QColor tint = Theme::primary();
    tint.setAlpha(38);
    for (int row = first; row <= last; ++row) {
        const RemoteEntry& entry = _entries[row];
        const QRect r = rowRect(row);
        if (_selection.contains(entry.path()))
            painter.fillRect(r, tint);
        const Columns columns = columnsAt(r.width(), r.top(), r.height());
        const QString icon = entry.isDir()       ? QStringLiteral("folder")
                             : entry.isArchive() ? QStringLiteral("archive")
                                                 : QStringLiteral("file");
        const QColor iconColor = entry.isDir() ? amber : Theme::muted();
        icons::paint(painter, columns.icon, icon, 17, iconColor);
        painter.setFont(nameFont);
        painter.setPen(Theme::onSurface());
        const QFontMetrics nameMetrics(nameFont);
        painter.drawText(columns.name, Qt::AlignLeft | Qt::AlignVCenter,
                         nameMetrics.elidedText(entry.name(), Qt::ElideRight, columns.name.width()));
        painter.setPen(Theme::muted());
        painter.setFont(detailFont);
        // The size ends 8 before its column's edge and the permissions start 8 after it, which
        // leaves 16 between them.
        if (!entry.isDir() && !columns.size.isEmpty()) {
            painter.drawText(columns.size.adjusted(0, 0, -8, 0), Qt::AlignRight | Qt::AlignVCenter,
                             sftpformat::size(entry.size()));
        }
        if (!columns.permissions.isEmpty()) {
            painter.setFont(monoFont);
            painter.drawText(columns.permissions.adjusted(8, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                             entry.permissions());
        }
        if (!columns.time.isEmpty()) {
            painter.setFont(detailFont);
            painter.drawText(columns.time, Qt::AlignLeft | Qt::AlignVCenter, sftpformat::time(entry.mtime()));
        }
    }
}

void SftpListView::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    const int row = rowAt(event->position().toPoint());
    // On macOS Qt reports Command as ControlModifier and Control as MetaModifier, so either key
    // toggles there.
    const bool toggle = event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
    if (event->button() == Qt::LeftButton) {
        if (row >= 0)
            Q_EMIT rowPressed(row, toggle);
        else
            Q_EMIT backgroundPressed();
    } else if (event->button() == Qt::RightButton) {
        if (row >= 0)
            Q_EMIT rowContext(row, event->globalPosition().toPoint());
        else
            Q_EMIT backgroundContext(event->globalPosition().toPoint());
    }
}

// Qt sends the second press of a double click here instead of to mousePressEvent, and the base
// handler, which would pass it on, is not called. A double click on a row thus gives one
// rowPressed and then rowActivated.
void SftpListView::mouseDoubleClickEvent(QMouseEvent* event) {
    const int row = rowAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && row >= 0)
        Q_EMIT rowActivated(row);
}

} // namespace brisklane
