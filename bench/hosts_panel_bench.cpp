// The hosts panel with 10,000 saved hosts in 20 groups, in process on the offscreen platform: the time to
// build the side panel and paint the window once, and then, each repainted before the clock stops, a focus
// change (the other of two terminal tabs), a keystroke in the filter and the edit of one host as the store
// announces it (the vault's own save is not counted: it runs off the UI thread). Prints the median and the
// maximum of each next to the goal of one frame (16 ms).

#include "shell/home_shell.h"
#include "shell/host_list_model.h"
#include "shell/hosts_panel.h"
#include "shell/panel_screens.h"
#include "shell/side_panel_area.h"
#include "ui_world.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace brisklane;
using namespace brisklane::test;

namespace {

constexpr int hostCount = 10000;
constexpr int repeats = 15;

double elapsedMs(const std::function<void()>& step) {
    QElapsedTimer timer;
    timer.start();
    step();
    return double(timer.nsecsElapsed()) / 1e6;
}

void report(const char* what, std::vector<double> times, double goal) {
    std::sort(times.begin(), times.end());
    std::printf("%-44s median %8.2f ms  max %8.2f ms  (goal %.0f ms)\n", what, times[times.size() / 2],
                times.back(), goal);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    UiWorld world;
    for (int i = 0; i < hostCount; ++i) {
        Host& h = world.addHost(QStringLiteral("host-") + QString::number(i));
        h.group = QStringLiteral("group-") + QString::number(i % 20);
    }
    world.saveStore();
    world.showFrame();
    installPanelScreens(world.services(), world.pool);

    HomeShell* shell = nullptr;
    const double built = elapsedMs([&] {
        shell = new HomeShell(world.services());
        world.frame.setScreen(shell);
        world.controller.select(ShellController::hosts);
        QApplication::processEvents();
        world.frame.repaint();
    });
    std::printf("%-44s %8.2f ms  (goal 400 ms for the whole start-up)\n", "hosts panel built and painted",
                built);
    auto* panel = qobject_cast<HostsPanel*>(shell->sidePanel()->currentPanel());
    if (!panel) {
        std::fprintf(stderr, "the hosts panel is not shown\n");
        return 1;
    }

    world.workspace.openTerminal(world.store.hosts[0].id);
    world.workspace.openTerminal(world.store.hosts[1].id);
    QApplication::processEvents();
    std::vector<double> focus;
    for (int i = 0; i < repeats; ++i) {
        focus.push_back(elapsedMs([&] {
            world.workspace.select(i % 2);
            QApplication::processEvents();
            world.frame.repaint();
        }));
    }
    report("focus change (switch tab)", focus, 16);

    std::vector<double> keystrokes;
    const QString typed = QStringLiteral("host-12");
    for (int i = 0; i < repeats; ++i) {
        const QString text = typed.left(1 + i % typed.size());
        keystrokes.push_back(elapsedMs([&] {
            panel->filterField()->setText(text);
            QApplication::processEvents();
            world.frame.repaint();
        }));
    }
    panel->filterField()->clear();
    QApplication::processEvents();
    report("filter keystroke", keystrokes, 16);

    std::vector<double> edits;
    for (int i = 0; i < repeats; ++i) {
        Host& host = world.store.hosts[size_t(1234 + i)];
        host.host = QStringLiteral("10.1.0.") + QString::number(i);
        edits.push_back(elapsedMs([&] {
            Q_EMIT world.store.changed();
            QApplication::processEvents();
            world.frame.repaint();
        }));
    }
    report("host edit (store change to repaint)", edits, 16);

    // The panel's own share of an edit: bringing the list model up to date.
    std::vector<double> syncs;
    for (int i = 0; i < repeats; ++i) {
        world.store.hosts[size_t(2345 + i)].host = QStringLiteral("10.2.0.") + QString::number(i);
        syncs.push_back(elapsedMs([&] { panel->model()->sync(world.store.hosts); }));
    }
    report("host edit, the list model's part", syncs, 16);
    return 0;
}
