/*
 * Stands in for a pane's view with two centred labels, a title and a status. The host name is
 * looked up once at construction, while the session is watched through a guarded pointer, and its
 * change signal rewrites both labels. Clicks are only reported through a signal; the focus outline
 * follows what the owner passes to setFocused.
 */
#include "shell/pane_placeholder.h"

#include "ssh/terminal_session.h"
#include "storage/app_store.h"
#include "theme/theme.h"
#include "workspace/workspace.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace brisklane {

PanePlaceholder::PanePlaceholder(const Pane& pane, const AppStore& store, QWidget* parent)
    : QWidget(parent)
    , _sftp(pane.kind == PaneKind::sftp)
    , _session(pane.session.get()) {
    setObjectName(QStringLiteral("PanePlaceholder"));
    setFocusPolicy(Qt::ClickFocus);
    const auto host = std::find_if(store.hosts.begin(), store.hosts.end(),
                                   [&](const Host& h) { return h.id == pane.hostId; });
    // The host may no longer be in the store, so a general word takes its place.
    _hostName = host != store.hosts.end() ? host->name : QStringLiteral("host");
    auto* column = new QVBoxLayout(this);
    column->addStretch(1);
    _title = new QLabel(this);
    _title->setTextFormat(Qt::PlainText);
    _title->setAlignment(Qt::AlignCenter);
    _title->setFont(Theme::font(14, QFont::DemiBold));
    _status = new QLabel(this);
    _status->setTextFormat(Qt::PlainText);
    _status->setAlignment(Qt::AlignCenter);
    _status->setProperty("tone", QStringLiteral("muted"));
    _status->setFont(Theme::font(12));
    column->addWidget(_title);
    column->addWidget(_status);
    column->addStretch(1);
    // An SFTP pane or a closed one may have no session; the labels then come from the host name
    // and the pane kind alone.
    if (_session)
        connect(_session, &TerminalSession::changed, this, &PanePlaceholder::_refresh);
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
    _refresh();
}

// The pane kind is tested first, so an SFTP pane reads "SFTP" whether or not it has a session. A
// terminal whose session is absent or already destroyed counts as closed, since the guarded
// pointer is then null.
QString PanePlaceholder::statusText() const {
    if (_sftp)
        return QStringLiteral("SFTP");
    if (!_session)
        return QStringLiteral("Closed");
    switch (_session->status()) {
    case TermStatus::connecting:
        return QStringLiteral("Connecting…");
    case TermStatus::connected:
        return QStringLiteral("Connected");
    case TermStatus::closed:
        return QStringLiteral("Closed");
    case TermStatus::error:
        return QStringLiteral("Connection failed");
    }
    return {};
}

void PanePlaceholder::_refresh() {
    // The session's own title wins over the stored host name for as long as the session exists.
    _title->setText(_session ? _session->title() : _hostName);
    _status->setText(statusText());
}

void PanePlaceholder::setFocused(bool focused) {
    if (_focused == focused)
        return;
    _focused = focused;
    update();
}

void PanePlaceholder::mousePressEvent(QMouseEvent* event) {
    Q_EMIT focusRequested();
    // The base handler leaves the press unaccepted, so the parent widgets see it too.
    QWidget::mousePressEvent(event);
}

void PanePlaceholder::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::base());
    if (_focused) {
        painter.setPen(QPen(Theme::primary(), 1));
        // A 1-wide pen draws the right and bottom edges one pixel beyond the rectangle, so it is
        // shrunk to keep them inside the widget.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

} // namespace brisklane
