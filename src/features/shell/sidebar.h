#pragma once

#include "shell/shell_services.h"

#include <QFrame>
#include <QList>

class QLabel;
class QPushButton;
class QVariantAnimation;

namespace brisklane {

class SideItem;

// The home shell's left column on the chrome colour, 224 wide or 64 when collapsed (the width animates over
// 160 ms): the "New Connection" button, the GENERAL entries that choose the side panel (Hosts and Tunnels
// with their counts), the TOOLS entries, and at the bottom the SUPPORT entries. Entries whose screen does not
// exist yet are disabled.
class Sidebar : public QFrame {
    Q_OBJECT

public:
    explicit Sidebar(const ShellServices& services, QWidget* parent = nullptr);

    SideItem* item(const QString& objectName) const;
    QPushButton* newConnectionButton() const { return _newConnection; }

    static constexpr int expandedWidth = 224;
    static constexpr int collapsedWidth = 64;

private:
    QWidget* _heading(const QString& text);
    SideItem* _item(const char* name, const QString& icon, const QString& label);
    void _refresh();

    ShellServices _services;
    QPushButton* _newConnection;
    QList<std::pair<QWidget*, QWidget*>> _headings; // label, line
    QList<SideItem*> _items;
    QVariantAnimation* _widthAnimation;
    bool _collapsed = false;
};

} // namespace brisklane
