/*
 * Follows the controller: on every change it shows or hides the column and brings the chosen
 * section's panel to the front of a stack. Panels are created at the first visit to their section
 * and then kept, so they hold their filter and scroll position while another section is shown.
 */
#include "shell/side_panel_area.h"

#include "shell/panel_header.h"
#include "shell/shell_controller.h"

#include <QStackedWidget>
#include <QVBoxLayout>

namespace brisklane {

SidePanelArea::SidePanelArea(const ShellServices& services, QWidget* parent)
    : QFrame(parent)
    , _services(services) {
    setObjectName(QStringLiteral("SidePanel"));
    setProperty("surface", QStringLiteral("panel"));
    setFixedWidth(panelWidth);
    auto* column = new QVBoxLayout(this);
    // The 1 on the right leaves room for the frame's border, which the panels would otherwise
    // cover.
    column->setContentsMargins(0, 0, 1, 0);
    _stack = new QStackedWidget(this);
    column->addWidget(_stack);
    connect(&services.controller, &ShellController::changed, this, &SidePanelArea::_refresh);
    _refresh();
}

QString SidePanelArea::sectionTitle(int section) {
    switch (section) {
    case ShellController::hosts:
        return QStringLiteral("Hosts");
    case ShellController::snippets:
        return QStringLiteral("Snippets");
    case ShellController::tunnels:
        return QStringLiteral("Tunnels");
    default:
        return QStringLiteral("SFTP");
    }
}

QWidget* SidePanelArea::currentPanel() const {
    return _stack->currentWidget();
}

void SidePanelArea::_refresh() {
    const ShellController& controller = _services.controller;
    setVisible(controller.panelOpen());
    // Keeps the index inside `_panels`; a section of 7 would show the last panel, SFTP.
    const int section = std::clamp(controller.section(), 0, 3);
    // A reference to the slot, so that the assignments below store the new panel for later visits.
    QWidget*& panel = _panels[size_t(section)];
    // Runs even while the column is hidden, the constructor's call included. Whatever is made here
    // is kept, so `screens.sidePanel` has to be set before this widget is built.
    if (!panel) {
        if (controller.screens.sidePanel)
            panel = controller.screens.sidePanel(section);
        if (!panel) {
            // The section's place until its panel exists: the header alone.
            panel = new QWidget();
            auto* column = new QVBoxLayout(panel);
            column->setContentsMargins(0, 0, 0, 0);
            column->addWidget(new PanelHeader(sectionTitle(section), {}, panel));
            column->addStretch(1);
        }
        panel->setObjectName(QStringLiteral("SidePanel.") + sectionTitle(section));
        // The stack takes ownership; `_panels` only points to the panels.
        _stack->addWidget(panel);
    }
    _stack->setCurrentWidget(panel);
}

} // namespace brisklane
