#pragma once

#include <QCoroTask>
#include <QPoint>
#include <QString>

#include <functional>
#include <vector>

class QWidget;

namespace brisklane {

// One entry of a context menu.
struct MenuItemSpec {
    QString label;
    QString icon;                // icon name (see theme/icons.h); empty for none
    std::function<void()> onTap; // run after the menu has closed; an entry without one is disabled
    QString shortcut;            // shown at the right, for information only ("F5")
    bool danger = false;         // icon and label in the theme's error colour
    bool divider = false;        // a separator line; the other fields are ignored

    static MenuItemSpec separator() { return MenuItemSpec{.divider = true}; }
};

// Shows the application's context menu at `position` (global pointer position) over `window`, and after the
// menu has closed runs the chosen entry's action; dismissing it runs nothing. Completes when done.
QCoro::Task<void> showAppContextMenu(QWidget* window, QPoint position, std::vector<MenuItemSpec> items);

} // namespace brisklane
