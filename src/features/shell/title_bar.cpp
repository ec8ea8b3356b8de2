/*
 * Builds the window's title bar in its reduced form and later extends it in place. The constructor
 * creates all the widgets but hides those that need services; enterFullMode stores the services,
 * shows the widgets, builds the menus and connects the change signals. From then on _refresh
 * derives labels, icons, enabled states and the brand width from the controller, workspace and
 * theme, so handlers change that state and leave the widgets alone. Mouse events on the empty
 * parts move or maximise the window, through the platform where it can and by hand otherwise.
 */
#include "shell/title_bar.h"

#include "shell/brand_mark.h"
#include "shell/overlay_host.h"
#include "shell/search_pill.h"
#include "shell/shell_controller.h"
#include "shell/tool_icon.h"
#include "shell/user_task.h"
#include "shell/window_buttons.h"
#include "shell/workspace_commands.h"
#include "storage/app_store.h"
#include "theme/app_style.h"
#include "theme/icons.h"
#include "theme/theme.h"
#include "workspace/workspace.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QVariantAnimation>
#include <QWindow>

namespace brisklane {

namespace {

constexpr int animationMs = 160;

// Stores the setting and leaves the Theme object alone. The controller is held by a QPointer
// because it may be destroyed while the update is awaited; the notice is then dropped. The store
// is a plain reference and must outlive the task.
QCoro::Task<void> saveThemeMode(AppStore& store, ThemeMode mode, QPointer<ShellController> controller) {
    try {
        co_await store.updateSettings([mode](AppSettings& s) { s.themeMode = mode; });
    } catch (const std::exception& e) {
        if (controller && controller->dialogContext())
            controller->dialogContext()->showNotice(QString::fromUtf8(e.what()), true);
    }
}

} // namespace

TitleBar::TitleBar(QWidget* parent)
    : QFrame(parent) {
    setObjectName(QStringLiteral("TitleBar"));
    setProperty("surface", QStringLiteral("chrome"));
    setFixedHeight(barHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    _brand = new QWidget(this);
    _brand->setObjectName(QStringLiteral("BrandBlock"));
    _brand->setFixedWidth(brandReduced);
    auto* brandRow = new QHBoxLayout(_brand);
    brandRow->setContentsMargins(20, 0, 8, 0);
    brandRow->setSpacing(0);
    _mark = new BrandMark(22, _brand);
    brandRow->addWidget(_mark);
    brandRow->addSpacing(10);
    _name = new QLabel(QStringLiteral("Brisklane"), _brand);
    _name->setObjectName(QStringLiteral("ProductName"));
    QFont nameFont = Theme::font(14, QFont::DemiBold);
    nameFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.2);
    _name->setFont(nameFont);
    _name->setMinimumWidth(0);
    // Ignored lets the layout squeeze the label below its text width. This matters when the
    // sidebar expands: the name is shown while the block is still 64 wide, of which the margins
    // and the gap alone take 20 + 8 + 10 = 38.
    _name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    brandRow->addWidget(_name, 1);
    _collapse = new ToolIcon(QStringLiteral("chevrons-left"), QStringLiteral("Collapse sidebar"), _brand);
    _collapse->setObjectName(QStringLiteral("CollapseSidebarButton"));
    _collapse->hide();
    brandRow->addWidget(_collapse);
    row->addWidget(_brand);

    _divider = new QFrame(this);
    _divider->setProperty("vline", true);
    _divider->hide();
    row->addWidget(_divider);
    row->addSpacing(6);

    _menuBar = new QMenuBar(this);
    _menuBar->setObjectName(QStringLiteral("AppMenus"));
    // Keeps the menus inside this bar on platforms that would otherwise move them to a system-wide
    // menu bar.
    _menuBar->setNativeMenuBar(false);
    _menuBar->hide();
    row->addWidget(_menuBar, 0, Qt::AlignVCenter);

    _middle = new QWidget(this);
    _middle->setObjectName(QStringLiteral("DragArea"));
    auto* middleRow = new QHBoxLayout(_middle);
    middleRow->setContentsMargins(16, 0, 16, 0);
    _search = new SearchPill(_middle);
    _search->hide();
    middleRow->addStretch(1);
    middleRow->addWidget(_search, 3);
    middleRow->addStretch(1);
    // The one stretching item of the row: it takes the spare width and so pushes the account slot
    // and the window buttons to the right edge.
    row->addWidget(_middle, 1);

    _accountSlot = new QWidget(this);
    _accountSlot->setObjectName(QStringLiteral("AccountSlot"));
    _accountSlot->setLayout(new QHBoxLayout());
    _accountSlot->layout()->setContentsMargins(0, 0, 6, 0);
    _accountSlot->hide();
    row->addWidget(_accountSlot);

    _buttons = new WindowButtons(this);
    row->addWidget(_buttons, 0, Qt::AlignTop);

    _brandAnimation = new QVariantAnimation(this);
    _brandAnimation->setDuration(animationMs);
    // The width is fixed anew at each step, so the row's layout follows the animation and the
    // menus slide along with the brand block.
    connect(_brandAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { _brand->setFixedWidth(value.toInt()); });
}

void TitleBar::enterFullMode(const ShellServices& services) {
    // A second call would build the menus again and double the connections.
    if (_services)
        return;
    // Comes before the rest, since the handlers, _buildMenus and _refresh read the stored
    // services, and _refresh does nothing without them.
    _services.emplace(services);
    _collapse->show();
    _divider->show();
    _menuBar->show();
    _search->show();
    _accountSlot->show();
    connect(_collapse, &QAbstractButton::clicked, this, [this] { _services->controller.toggleSidebar(); });
    connect(_search, &QAbstractButton::clicked, this, [this] {
        if (_services->controller.screens.palette)
            _services->controller.screens.palette();
    });
    _buildMenus();
    connect(&services.controller, &ShellController::changed, this, &TitleBar::_refresh);
    connect(&services.workspace, &Workspace::changed, this, &TitleBar::_refresh);
    connect(&Theme::instance(), &Theme::changed, this, &TitleBar::_refresh);
    _refresh();
    // _refresh has just started an animation from the reduced width. It is stopped and the final
    // width set at once, so that entering full mode does not slide.
    _brandAnimation->stop();
    _brand->setFixedWidth(services.controller.sidebarCollapsed() ? brandCollapsed : brandExpanded);
}

// The button must be a new one, because whatever is in the slot is deleted first. In reduced mode
// it stays invisible despite the show(), as the slot around it is hidden.
void TitleBar::setAccountButton(QWidget* button) {
    QLayout* slot = _accountSlot->layout();
    // takeAt hands over the layout item but does not delete the widget in it, so both are deleted
    // here.
    while (QLayoutItem* item = slot->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    slot->addWidget(button);
    button->show();
}

// Matches the object name, such as action.newHost, and not the visible text, which _refresh can
// change. The result is null for an unknown name, and for any name before full mode, when the list
// is still empty.
QAction* TitleBar::action(const QString& objectName) const {
    for (QAction* a : _actions) {
        if (a->objectName() == objectName)
            return a;
    }
    return nullptr;
}

// Runs once, from enterFullMode. Entries added with an empty label, such as the sidebar, panel and
// theme toggles, get their text from _refresh because it depends on the current state.
void TitleBar::_buildMenus() {
    ShellController& controller = _services->controller;
    Workspace& workspace = _services->workspace;
    auto add = [this](AppMenu* menu, const char* name, const QString& label, const QString& keys,
                      std::function<void()> run) {
        // A menu shows the text after a tab character in its shortcut column. This displays the
        // keys but binds no shortcut to the action.
        QAction* a = menu->addAction(keys.isEmpty() ? label : label + QLatin1Char('\t') + keys);
        a->setObjectName(QString::fromLatin1(name));
        // Kept apart from the text so that _refresh can append the keys again when it replaces a
        // label.
        a->setProperty("keys", keys);
        connect(a, &QAction::triggered, this, [this, run = std::move(run)] {
            // Nothing runs under an in-window dialog: it owns the window until it is answered.
            if (run && !(_services && _services->controller.dialogOpen()))
                run();
        });
        _actions.append(a);
        return a;
    };
    auto menu = [this](const QString& title, const char* name) {
        auto* m = new AppMenu(title, _menuBar);
        m->setObjectName(QString::fromLatin1(name));
        m->shortcutPixelSize = 12;
        // Brings the entries up to date just before they are seen, including changes to the
        // screens or the dialog state that came without a signal.
        connect(m, &QMenu::aboutToShow, this, &TitleBar::_refresh);
        _menuBar->addMenu(m);
        return m;
    };
    // Entries whose screen is not present stay disabled (see `_refresh`).
    AppMenu* file = menu(QStringLiteral("File"), "FileMenu");
    add(file, "action.newHost", QStringLiteral("New host"), {}, [&controller] {
        if (controller.screens.newHost)
            controller.screens.newHost();
    });
    add(file, "action.search", QStringLiteral("Search…"), QStringLiteral("Ctrl+Shift+P"), [&controller] {
        if (controller.screens.palette)
            controller.screens.palette();
    });
    add(file, "action.sync", QStringLiteral("Sync with phone"), {}, [&controller] {
        if (controller.screens.sync)
            controller.screens.sync();
    });
    file->addSeparator();
    add(file, "action.settings", QStringLiteral("Settings"), {}, [&controller] {
        if (controller.screens.settings)
            controller.screens.settings(SettingsTab::appearance);
    });
    file->addSeparator();
    // Closing the window, rather than quitting the application, lets the window's own close
    // handling run.
    add(file, "action.exit", QStringLiteral("Exit"), {}, [this] { window()->close(); });

    AppMenu* view = menu(QStringLiteral("View"), "ViewMenu");
    add(view, "action.toggleSidebar", QString(), {}, [&controller] { controller.toggleSidebar(); });
    add(view, "action.togglePanel", QString(), QStringLiteral("Ctrl+Shift+B"),
        [&controller] { controller.togglePanel(); });
    view->addSeparator();
    add(view, "action.splitRight", QStringLiteral("Split right"), QStringLiteral("Ctrl+Shift+D"),
        [&workspace] { splitFocusedPane(workspace, false); });
    add(view, "action.splitDown", QStringLiteral("Split down"), QStringLiteral("Ctrl+Shift+E"),
        [&workspace] { splitFocusedPane(workspace, true); });
    view->addSeparator();
    add(view, "action.toggleTheme", QString(), {}, [this] { _toggleTheme(); });

    AppMenu* session = menu(QStringLiteral("Session"), "SessionMenu");
    add(session, "action.closePane", QStringLiteral("Close pane"), QStringLiteral("Ctrl+Shift+W"),
        [&controller, &workspace] {
            startUserTask(closeFocusedPane(controller, workspace), QStringLiteral("Closing the pane"),
                          controller.dialogContext());
        });
    add(session, "action.nextTab", QStringLiteral("Next tab"), QStringLiteral("Ctrl+Tab"),
        [&workspace] { selectNextTab(workspace); });

    AppMenu* account = menu(QStringLiteral("Account"), "AccountMenu");
    add(account, "action.account", QStringLiteral("Account & sign-in"), {}, [&controller] {
        if (controller.screens.settings)
            controller.screens.settings(SettingsTab::account);
    });
    add(account, "action.mcp", QStringLiteral("MCP server"), {}, [&controller] {
        if (controller.screens.settings)
            controller.screens.settings(SettingsTab::mcp);
    });
}

// Picks the opposite of the theme now on screen, not of the stored mode, so the entry always leads
// to a visible change of mode. The label set in _refresh follows the same test.
void TitleBar::_toggleTheme() {
    const ThemeMode mode = Theme::instance().current().isDark() ? ThemeMode::light : ThemeMode::dark;
    startUserTask(saveThemeMode(_services->store, mode, &_services->controller),
                  QStringLiteral("Switching the theme"), this);
}

// Recomputes everything from the current state, so it can run at any time and any number of times.
// In reduced mode it returns at once.
void TitleBar::_refresh() {
    if (!_services)
        return;
    const ShellController& controller = _services->controller;
    const Workspace& workspace = _services->workspace;
    const bool collapsed = controller.sidebarCollapsed();
    const bool dark = Theme::instance().current().isDark();
    const bool tabActive = workspace.activeIndex() >= 0;
    const QColor tint = Theme::muted();

    // One row of the table below. The name must equal the object name given in _buildMenus; an
    // empty label leaves the action's text as it is.
    struct Entry {
        const char* name;
        QString label;
        const char* icon;
        bool enabled;
    };
    // The screens are callbacks, and bool() tells whether one is set. Splitting and closing a pane
    // need a selected tab, while moving to the next tab needs at least two.
    const Entry entries[] = {
        {"action.newHost", {}, "plus", bool(controller.screens.newHost)},
        {"action.search", {}, "search", bool(controller.screens.palette)},
        {"action.sync", {}, "phone", bool(controller.screens.sync)},
        {"action.settings", {}, "settings", bool(controller.screens.settings)},
        {"action.exit", {}, "log-out", true},
        {"action.toggleSidebar",
         collapsed ? QStringLiteral("Expand sidebar") : QStringLiteral("Collapse sidebar"),
         collapsed ? "chevrons-right" : "chevrons-left", true},
        {"action.togglePanel",
         controller.panelOpen() ? QStringLiteral("Hide panel") : QStringLiteral("Show panel"), "panel-left",
         true},
        {"action.splitRight", {}, "split-right", tabActive},
        {"action.splitDown", {}, "split-down", tabActive},
        {"action.toggleTheme", dark ? QStringLiteral("Light theme") : QStringLiteral("Dark theme"),
         dark ? "sun" : "moon", true},
        {"action.closePane", {}, "x", tabActive},
        {"action.nextTab", {}, "arrow-right", workspace.tabs().size() > 1},
        {"action.account", {}, "user", bool(controller.screens.settings)},
        {"action.mcp", {}, "cpu", bool(controller.screens.settings)},
    };
    for (const Entry& e : entries) {
        QAction* a = action(QString::fromLatin1(e.name));
        if (!a)
            continue;
        // The panel entry, for example, becomes "Hide panel", a tab character and "Ctrl+Shift+B".
        if (!e.label.isEmpty()) {
            const QString keys = a->property("keys").toString();
            a->setText(keys.isEmpty() ? e.label : e.label + QLatin1Char('\t') + keys);
        }
        // The colour goes into the icon when it is made, so the icons are made again here to
        // follow a change of theme.
        a->setIcon(icons::icon(QString::fromLatin1(e.icon), tint));
        // An open dialog disables all the entries. The check made when an action fires covers a
        // dialog that opened since the last refresh.
        a->setEnabled(e.enabled && !controller.dialogOpen());
    }
    _search->setEnabled(bool(controller.screens.palette));

    // When collapsed, the block has no room for the name and the button. The entry in the View
    // menu still expands the sidebar.
    _name->setVisible(!collapsed);
    _collapse->setVisible(!collapsed);
    _animateBrand(collapsed ? brandCollapsed : brandExpanded);
}

void TitleBar::_animateBrand(int width) {
    const int target = width;
    // Refreshes come often. Restarting a run that already heads for this width would stretch it by
    // another 160 ms each time.
    if (_brandAnimation->endValue().toInt() == target &&
        _brandAnimation->state() == QAbstractAnimation::Running)
        return;
    if (_brand->width() == target && _brandAnimation->state() != QAbstractAnimation::Running) {
        _brand->setFixedWidth(target);
        return;
    }
    _brandAnimation->stop();
    // Starts from the present width, so a change of direction halfway does not jump: a block that
    // has grown to 150 goes from 150 back to 64.
    _brandAnimation->setStartValue(_brand->width());
    _brandAnimation->setEndValue(target);
    _brandAnimation->start();
}

// childAt gives the innermost child, so the mark and the name have to be listed beside the brand
// block that contains them. Null means the bar's own background. Buttons, menus, the search pill
// and the account slot are not in the list and keep their clicks.
bool TitleBar::_isDragArea(QPoint position) const {
    QWidget* child = childAt(position);
    return !child || child == _brand || child == _mark || child == _name || child == _middle ||
           child == _divider;
}

void TitleBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !_isDragArea(event->position().toPoint())) {
        QFrame::mousePressEvent(event);
        return;
    }
    QWindow* handle = window()->windowHandle();
    // Once the platform has taken over the move, no offset is stored, so mouseMoveEvent does not
    // move the window as well.
    if (handle && handle->startSystemMove())
        return;
    // The platform cannot move it (no window manager, offscreen): follow the pointer ourselves.
    if (!window()->isMaximized())
        _dragOffset = event->globalPosition().toPoint() - window()->pos();
}

void TitleBar::mouseMoveEvent(QMouseEvent* event) {
    // The offset from the window's corner to the pointer stays constant. Pressed at (500, 310)
    // with the window at (400, 300) it is (100, 10); with the pointer at (520, 330) the window
    // goes to (420, 320).
    if (_dragOffset && (event->buttons() & Qt::LeftButton))
        window()->move(event->globalPosition().toPoint() - *_dragOffset);
    QFrame::mouseMoveEvent(event);
}

void TitleBar::mouseReleaseEvent(QMouseEvent* event) {
    _dragOffset.reset();
    QFrame::mouseReleaseEvent(event);
}

void TitleBar::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !_isDragArea(event->position().toPoint())) {
        QFrame::mouseDoubleClickEvent(event);
        return;
    }
    // The second press may have begun a manual move, which must not drag the window once its size
    // changes.
    _dragOffset.reset();
    if (window()->isMaximized())
        window()->showNormal();
    else
        window()->showMaximized();
}

} // namespace brisklane
