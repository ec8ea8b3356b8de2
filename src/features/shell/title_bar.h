#pragma once

#include "shell/shell_services.h"

#include <QFrame>
#include <QPointer>

#include <optional>

class QAction;
class QLabel;
class QMenuBar;
class QVariantAnimation;

namespace brisklane {

class AppMenu;
class BrandMark;
class SearchPill;
class ToolIcon;
class WindowButtons;

// The window's own title bar, 44 high on the chrome colour. Reduced mode (locked, or before the store is
// open) shows the brand, the name and the window buttons only. Full mode adds the collapse button, the menu
// bar, the search pill and the account slot. The brand block and the empty middle move the window when
// dragged and maximise or restore it on a double click.
class TitleBar : public QFrame {
    Q_OBJECT

public:
    explicit TitleBar(QWidget* parent = nullptr);

    // Switches to full mode with these services (once; the app never locks again).
    void enterFullMode(const ShellServices& services);
    bool fullMode() const { return _services.has_value(); }

    WindowButtons* windowButtons() const { return _buttons; }
    QMenuBar* menuBar() const { return _menuBar; }
    QWidget* brandBlock() const { return _brand; }
    // Where the account button goes (shown in full mode only).
    QWidget* accountSlot() const { return _accountSlot; }
    // Puts `button` into the account slot in place of the one there; the title bar takes ownership.
    void setAccountButton(QWidget* button);
    // The actions of the menus by their label at construction, for tests and the command palette.
    QAction* action(const QString& objectName) const;

    static constexpr int barHeight = 44;
    static constexpr int brandExpanded = 224;
    static constexpr int brandCollapsed = 64;
    static constexpr int brandReduced = 200;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void _buildMenus();
    void _refresh();
    void _animateBrand(int width);
    void _toggleTheme();
    bool _isDragArea(QPoint position) const;

    std::optional<ShellServices> _services;
    QWidget* _brand = nullptr;
    BrandMark* _mark = nullptr;
    QLabel* _name = nullptr;
    ToolIcon* _collapse = nullptr;
    QWidget* _divider = nullptr;
    QMenuBar* _menuBar = nullptr;
    QWidget* _middle = nullptr;
    SearchPill* _search = nullptr;
    QWidget* _accountSlot = nullptr;
    WindowButtons* _buttons = nullptr;
    QVariantAnimation* _brandAnimation = nullptr;
    QList<QAction*> _actions;
    // Manual move when the platform cannot move the window itself.
    std::optional<QPoint> _dragOffset;
};

} // namespace brisklane
