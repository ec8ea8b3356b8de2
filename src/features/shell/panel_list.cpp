/*
 * Keeps a column of row widgets in a scroll area, with a hidden text label above them and a
 * stretch below that packs them to the top. The list owns the rows it is given. A rebuild calls
 * clear first, then adds rows or sets the empty text; neither of those removes what the other has
 * shown.
 */
#include "shell/panel_list.h"

#include "theme/theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace brisklane {

PanelList::PanelList(QWidget* parent)
    : QScrollArea(parent) {
    setObjectName(QStringLiteral("PanelList"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _body = new QWidget();
    _column = new QVBoxLayout(_body);
    _column->setContentsMargins(8, 0, 8, 8);
    _column->setSpacing(2);
    _empty = new QLabel(_body);
    _empty->setObjectName(QStringLiteral("PanelEmptyText"));
    _empty->setTextFormat(Qt::PlainText);
    _empty->setWordWrap(true);
    _empty->setProperty("tone", QStringLiteral("muted"));
    _empty->setFont(Theme::font(13));
    _empty->setContentsMargins(8, 8, 8, 8);
    _empty->hide();
    _column->addWidget(_empty);
    _column->addStretch(1);
    setWidget(_body);
}

void PanelList::clear() {
    // Later, not now: a row may be the sender of the click that led to this rebuild.
    for (QWidget* row : std::as_const(_rows)) {
        // Deletion comes later, so the row leaves the layout and the screen now; otherwise it
        // would show among the new rows until then.
        _column->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    _rows.clear();
    _empty->hide();
    _empty->clear();
}

void PanelList::add(QWidget* row) {
    row->setParent(_body);
    // Inserts before the closing stretch: the first row finds the label and the stretch, a count
    // of 2, and goes to index 1, the second to index 2.
    _column->insertWidget(_column->count() - 1, row);
    row->show();
    _rows.append(row);
}

void PanelList::setEmptyText(const QString& text) {
    _empty->setText(text);
    _empty->setVisible(!text.isEmpty());
}

QString PanelList::emptyText() const {
    // Tests the label's own hidden flag, so the answer is right even while the whole panel is not
    // on screen.
    return _empty->isHidden() ? QString() : _empty->text();
}

} // namespace brisklane
