/*
 * Builds a menu from the item descriptions, pops it up and waits as a coroutine until it has
 * hidden, then runs the chosen entry's function. Each function is moved next to its QAction in a
 * local list, so it outlives the menu, which deletes itself on closing.
 */
#include "shell/app_context_menu.h"

#include "theme/app_style.h"
#include "theme/icons.h"
#include "theme/theme.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QPointer>

namespace brisklane {

QCoro::Task<void> showAppContextMenu(QWidget* window, QPoint position, std::vector<MenuItemSpec> items) {
    QPointer<AppMenu> menu = new AppMenu(window);
    menu->setObjectName(QStringLiteral("AppContextMenu"));
    menu->shortcutPixelSize = 11;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    std::vector<std::pair<QAction*, std::function<void()>>> actions;
    for (MenuItemSpec& item : items) {
        if (item.divider) {
            menu->addSeparator();
            continue;
        }
        const QColor tint = item.danger ? Theme::error() : Theme::muted();
        QAction* action = menu->addAction(
            item.icon.isEmpty() ? QIcon() : icons::icon(item.icon, tint),
            item.shortcut.isEmpty() ? item.label : item.label + QLatin1Char('\t') + item.shortcut);
        action->setProperty("danger", item.danger);
        // Has to be read before the next line moves the function out of the item.
        action->setEnabled(bool(item.onTap));
        actions.emplace_back(action, std::move(item.onTap));
    }
    QAction* chosen = nullptr;
    QObject::connect(menu, &QMenu::triggered, menu, [&chosen](QAction* action) { chosen = action; });
    menu->popup(position);
    co_await qCoro(menu.data(), &QMenu::aboutToHide);
    // The menu reports the chosen entry just after it hides: let that happen before looking.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    // The menu may have been deleted with its actions by now, so the pointers are only compared,
    // not followed. After a dismissal chosen is null and matches no entry.
    for (auto& [action, onTap] : actions) {
        if (action == chosen && onTap) {
            onTap();
            break;
        }
    }
}

} // namespace brisklane
