/*
 * Lays out a fixed-height panel head, with the title taking the spare width and so pushing the
 * tools to the right edge. The title is stored only as the label's upper-case text, so a header
 * set to "Hosts" returns "HOSTS"; don't compare it with the original string.
 */
#include "shell/panel_header.h"

#include "theme/theme.h"

#include <QHBoxLayout>
#include <QLabel>

namespace brisklane {

PanelHeader::PanelHeader(const QString& title, const QList<QWidget*>& tools, QWidget* parent)
    : QFrame(parent) {
    setObjectName(QStringLiteral("PanelHeader"));
    setFixedHeight(52);
    _row = new QHBoxLayout(this);
    _row->setContentsMargins(16, 0, 10, 0);
    _row->setSpacing(2);
    _title = new QLabel(this);
    _title->setObjectName(QStringLiteral("PanelTitle"));
    _title->setTextFormat(Qt::PlainText);
    _title->setProperty("tone", QStringLiteral("faint"));
    QFont f = Theme::font(12, QFont::DemiBold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1.6);
    _title->setFont(f);
    _row->addWidget(_title, 1);
    // Adding a tool to the row also makes the header its parent, so the tools are deleted with it.
    for (QWidget* tool : tools)
        _row->addWidget(tool);
    setTitle(title);
}

void PanelHeader::setTitle(const QString& title) {
    _title->setText(title.toUpper());
}

QString PanelHeader::title() const {
    return _title->text();
}

} // namespace brisklane
