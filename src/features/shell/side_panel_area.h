#pragma once

#include "shell/shell_services.h"

#include <QFrame>

#include <array>

class QStackedWidget;

namespace brisklane {

// The 280-wide column beside the sidebar (panel colour, border on its right) that shows the panel of the
// chosen section while the side panel is open. Each section's panel is made once, by the side panels' screen
// when it exists; until then the place shows the section's header only.
class SidePanelArea : public QFrame {
    Q_OBJECT

public:
    explicit SidePanelArea(const ShellServices& services, QWidget* parent = nullptr);

    static constexpr int panelWidth = 280;
    static QString sectionTitle(int section);

    QWidget* currentPanel() const;

private:
    void _refresh();

    ShellServices _services;
    QStackedWidget* _stack;
    std::array<QWidget*, 4> _panels{};
};

} // namespace brisklane
