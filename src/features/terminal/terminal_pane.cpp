/*
 * Frames one session's terminal view with a border and floats two notices over it, one for
 * broadcast typing and one for AI input. Typed input leaves the view through a sink to the
 * workspace, while presses are passed on to the owner's focus callback. Changes in the workspace,
 * the session's AI state, the theme or the pane's size end in `_layOut`, which places the view and
 * notices and repaints the border. Whether the pane broadcasts is asked of the workspace each
 * time, not stored. The context menu is built afresh on each request, with callbacks that may run
 * much later.
 */
#include "terminal/terminal_pane.h"

#include "shell/overlay_host.h"
#include "shell/shell_controller.h"
#include "shell/snippet_send.h"
#include "shell/user_task.h"
#include "ssh/terminal_session.h"
#include "storage/app_store.h"
#include "terminal/terminal_colors.h"
#include "terminal/terminal_view.h"
#include "theme/theme.h"
#include "workspace/workspace.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>

namespace brisklane {

TerminalPane::TerminalPane(TerminalSession& session, AppStore& store, Workspace& workspace,
                           ShellController& controller, std::function<void()> onFocus, QWidget* parent)
    : QWidget(parent)
    , _session(&session)
    , _store(store)
    , _workspace(workspace)
    , _controller(controller)
    , _onFocus(std::move(onFocus)) {
    setObjectName(QStringLiteral("TerminalPane"));
    _view = new TerminalView(session, store, this);
    // Giving the pane the keyboard focus gives it to the view, which handles the typing.
    setFocusProxy(_view);
    // Goes to the workspace with this session as the source instead of straight to the session, so
    // that input can reach other panes while broadcasting.
    _view->setTypingSink([this](const TerminalView::TypedInput& input) {
        if (_session)
            _workspace.sendTyped(*_session, input);
    });
    _broadcastTag = new QLabel(QStringLiteral("Typing into all panes"), this);
    _broadcastTag->setObjectName(QStringLiteral("BroadcastTag"));
    // The tag lies over the view; with this, clicks on it land on what is beneath.
    _broadcastTag->setAttribute(Qt::WA_TransparentForMouseEvents);
    _broadcastTag->setFont(Theme::font(11, QFont::DemiBold));
    _broadcastTag->setContentsMargins(8, 2, 8, 2);
    _broadcastTag->setStyleSheet(QStringLiteral("background: #F59E0B; color: #1F1300; border-radius: 4px;"));
    _broadcastTag->hide();
    // A tab's broadcast flag affects the inset, the tag and the border, so a change in the
    // workspace needs a new layout and not just a repaint.
    connect(&workspace, &Workspace::changed, this, &TerminalPane::_layOut);
    connect(_view, &TerminalView::pressed, this, [this] {
        if (_onFocus)
            _onFocus();
    });
    connect(_view, &TerminalView::contextMenuRequested, this, &TerminalPane::showContextMenu);
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));

    _aiBar = new QFrame(this);
    _aiBar->setObjectName(QStringLiteral("AiInputBar"));
    auto* bar = new QHBoxLayout(_aiBar);
    bar->setContentsMargins(10, 4, 4, 4);
    bar->setSpacing(8);
    _aiText = new QLabel(_aiBar);
    _aiText->setObjectName(QStringLiteral("AiInputText"));
    // The text includes a client's name, which must be shown literally and not read as markup.
    _aiText->setTextFormat(Qt::PlainText);
    _aiText->setFont(Theme::font(12, QFont::DemiBold));
    bar->addWidget(_aiText);
    _aiButton = new QPushButton(_aiBar);
    _aiButton->setObjectName(QStringLiteral("AiInputButton"));
    _aiButton->setCursor(Qt::PointingHandCursor);
    _aiButton->setFont(Theme::font(12, QFont::DemiBold));
    bar->addWidget(_aiButton);
    // One button serves both directions and asks the session at the click, so what it does follows
    // the current state and not the label.
    connect(_aiButton, &QPushButton::clicked, this, [this] {
        if (!_session)
            return;
        if (_session->aiStopped())
            _session->allowAi();
        else
            _session->stopAi();
    });
    _aiBar->hide();
    connect(&session, &TerminalSession::aiInputChanged, this, &TerminalPane::_updateAiBar);
    // The bar's style sheet has the theme's colours written into it, so it has to be rebuilt when
    // the theme changes.
    connect(&Theme::instance(), &Theme::changed, this, &TerminalPane::_updateAiBar);
}

// Stopped wins over typing: while input is stopped the bar stays up to offer the way back, whether
// or not a client is named. Without a session both tests come out empty and the bar hides.
void TerminalPane::_updateAiBar() {
    const bool stopped = _session && _session->aiStopped();
    const QString client = _session ? _session->aiTyping() : QString();
    if (stopped) {
        _aiText->setText(QStringLiteral("AI input stopped"));
        _aiButton->setText(QStringLiteral("Allow AI input"));
    } else {
        _aiText->setText(client + QStringLiteral(" is typing here"));
        _aiButton->setText(QStringLiteral("Stop"));
    }
    const QColor violet = TerminalView::aiInputColour();
    _aiBar->setStyleSheet(
        QStringLiteral("#AiInputBar { background: %1; border: 1px solid %2; border-radius: 6px; }"
                       "#AiInputText { color: %3; }"
                       "#AiInputButton { background: %2; color: white; border: none; border-radius: 4px;"
                       " padding: 3px 10px; }")
            .arg(Theme::panel().name(), violet.name(), Theme::onSurface().name()));
    // Visibility is set before the layout, because `_layOut` sizes and places the bar only when it
    // is shown. The new text may also have changed its width.
    _aiBar->setVisible(stopped || !client.isEmpty());
    _layOut();
}

void TerminalPane::setFocused(bool focused, bool border) {
    if (focused == _focused && border == _border)
        return;
    _focused = focused;
    _border = border;
    update();
}

void TerminalPane::takeFocus() {
    // Takes the keyboard only for the pane marked as focused, and not while the view's search is
    // open, as that would pull the focus out of the search field in the middle of typing.
    if (_focused && isVisible() && !_view->hasFocus() && !_view->searchOpen())
        _view->setFocus(Qt::OtherFocusReason);
}

bool TerminalPane::broadcasting() const {
    // A session that is gone or belongs to no tab counts as not broadcasting.
    const WorkspaceTab* tab = _session ? _workspace.tabOf(*_session) : nullptr;
    return tab && tab->broadcast;
}

QRect TerminalPane::_viewRect() const {
    // Matches the width of the pen in `paintEvent`, so the view does not cover the border: 2
    // pixels when broadcasting, otherwise 1. That 1 is kept even with no border drawn, so the view
    // does not shift when the focus moves.
    const int inset = broadcasting() ? 2 : 1;
    return rect().adjusted(inset, inset, -inset, -inset);
}

void TerminalPane::_layOut() {
    _view->setGeometry(_viewRect());
    const bool on = broadcasting();
    if (on) {
        _broadcastTag->adjustSize();
        _broadcastTag->move(width() - _broadcastTag->width() - 36,
                            8); // clear of the close button of a split pane
        _broadcastTag->raise();
    }
    _broadcastTag->setVisible(on);
    // `isVisibleTo` asks whether the bar would show once the pane does, so it is placed even while
    // the pane itself is hidden, as in a background tab.
    if (_aiBar->isVisibleTo(this)) {
        _aiBar->adjustSize();
        // Sits below the tag when both show: with a tag 20 pixels high its top is at 8 + 20 + 6 =
        // 34, otherwise at 6. The tag must have been sized first.
        _aiBar->move(width() - _aiBar->width() - 36, on ? 8 + _broadcastTag->height() + 6 : 6);
        _aiBar->raise();
    }
    update();
}

void TerminalPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _layOut();
}

// Presses inside the view arrive by its `pressed` signal; this covers the strip around it, so that
// clicking there focuses the pane as well.
void TerminalPane::mousePressEvent(QMouseEvent* event) {
    // The border around the view.
    if (_onFocus)
        _onFocus();
    QWidget::mousePressEvent(event);
}

void TerminalPane::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const TerminalColors& colors = TerminalColors::of(Theme::instance().current().isDark());
    painter.fillRect(rect(), colors.background);
    // Broadcasting hides the focus border, since only one of the two is drawn.
    if (broadcasting()) {
        painter.setPen(QPen(Theme::broadcast(), 2));
        painter.setBrush(Qt::NoBrush);
        // A pen of 2 is centred on the path, so moving the path in by 1 keeps the whole stroke
        // inside the widget.
        painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    } else if (showsFocusBorder()) {
        QColor border = Theme::primary();
        border.setAlphaF(0.6f);
        painter.setPen(QPen(border, 1));
        painter.setBrush(Qt::NoBrush);
        // A pen of 1 draws one pixel beyond the rectangle's width and height; in a pane 100 wide
        // the right edge lands on pixel 99.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

// The items describe the state at the time of the call, but their callbacks run when the user
// picks one, by which time the pane or session may be gone. They therefore hold guarded pointers
// and test them first.
std::vector<MenuItemSpec> TerminalPane::menuItems(std::optional<QPoint> at) {
    QPointer<TerminalPane> self(this);
    std::vector<MenuItemSpec> items;
    if (_session && _session->canReconnect()) {
        QPointer<TerminalSession> session = _session;
        items.push_back(
            {.label = QStringLiteral("Reconnect"), .icon = QStringLiteral("refresh"), .onTap = [session] {
                 if (session)
                     session->reconnect();
             }});
        items.push_back(MenuItemSpec::separator());
    }
    MenuItemSpec copy{.label = QStringLiteral("Copy"),
                      .icon = QStringLiteral("term-copy"),
                      .shortcut = QStringLiteral("Ctrl+Shift+C")};
    // Without a selection the item stays in the menu but carries no action.
    if (_view->hasSelection())
        copy.onTap = [self] {
            if (self)
                self->_view->copy();
        };
    items.push_back(std::move(copy));
    items.push_back({.label = QStringLiteral("Paste"),
                     .icon = QStringLiteral("term-paste"),
                     .onTap =
                         [self] {
                             if (self)
                                 self->_view->paste();
                         },
                     .shortcut = QStringLiteral("Ctrl+Shift+V")});
    // With no position given, it asks for the command at the view's bottom left, just inside the
    // padding. The callback keeps only the command's id, not the command.
    if (std::optional<TerminalCommand> command =
            _view->commandAt(at.value_or(QPoint(TerminalView::padding, _view->height() - 1)))) {
        items.push_back({.label = QStringLiteral("Copy command output"),
                         .icon = QStringLiteral("term-copy"),
                         .onTap = [self, id = command->id] {
                             if (self)
                                 self->_view->copyCommandOutput(id);
                         }});
    }
    items.push_back(MenuItemSpec::separator());
    // Captured as a plain pointer, so the workspace has to outlive the menu. The split calls name
    // no pane; the workspace picks which one to split.
    Workspace* workspace = &_workspace;
    items.push_back({.label = QStringLiteral("Split right"),
                     .icon = QStringLiteral("split-right"),
                     .onTap = [workspace] { workspace->split(false); }});
    items.push_back({.label = QStringLiteral("Split down"),
                     .icon = QStringLiteral("split-down"),
                     .onTap = [workspace] { workspace->split(true); }});
    items.push_back({.label = QStringLiteral("Open SFTP here"),
                     .icon = QStringLiteral("folder"),
                     .onTap = [workspace] { workspace->split(false, PaneKind::sftp); }});
    items.push_back(MenuItemSpec::separator());
    const int snippets = std::min(int(_store.snippets.size()), maxSnippets);
    for (int i = 0; i < snippets; ++i) {
        const Snippet& snippet = _store.snippets[std::size_t(i)];
        QPointer<TerminalSession> session = _session;
        ShellController* controller = &_controller;
        // The capture copies the snippet, although `snippet` is a reference here, so editing or
        // deleting it in the store does not affect an open menu.
        items.push_back(
            {.label = QStringLiteral("Run: ") + snippet.name,
             .icon = QStringLiteral("code"),
             .onTap = [session, snippet, controller] {
                 // Runs on by itself while the values are asked.
                 OverlayHost* host = controller->dialogContext();
                 // The target is given as a function, so the session is looked at when it is
                 // called; one that closed meanwhile gives an empty list.
                 startUserTask(sendSnippet(host, snippet,
                                           [session] {
                                               return session ? std::vector<TerminalSession*>{session.data()}
                                                              : std::vector<TerminalSession*>{};
                                           }),
                               QStringLiteral("Running the snippet"), host);
             }});
    }
    items.push_back(
        {.label = QStringLiteral("Clear scrollback"), .icon = QStringLiteral("trash"), .onTap = [self] {
             if (self)
                 self->_view->clearScrollback();
         }});
    return items;
}

// The menu is placed in global coordinates, while `menuItems` expects a point in the view's own,
// hence the mapping.
void TerminalPane::showContextMenu(QPoint globalPosition) {
    // Runs on by itself until the menu closes.
    startUserTask(
        showAppContextMenu(window(), globalPosition, menuItems(_view->mapFromGlobal(globalPosition))),
        QStringLiteral("The menu"), this);
}

} // namespace brisklane
