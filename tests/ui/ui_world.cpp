/*
 * Sets up the application's parts for widget tests: the store is initialised first, the theme then
 * follows from its settings, and the frame stays hidden until a test shows it.
 */
#include "ui_world.h"

#include "app/brisklane_app.h"
#include "support/test_support.h"
#include "theme/theme.h"

#include <QElapsedTimer>
#include <QTcpServer>

namespace brisklane::test {

UiWorld::UiWorld() {
    await(store.init());
    store.settings.themeMode = ThemeMode::dark;
    applyTheme();
}

// The body runs before the members are destroyed, so the server stops while the store, tools and
// broker still exist.
UiWorld::~UiWorld() {
    if (mcp.isRunning())
        await(mcp.stop());
}

// The reference points into `store.hosts`, so adding another host may invalidate it.
Host& UiWorld::addHost(const QString& name) {
    Host h;
    h.name = name;
    h.host = QStringLiteral("127.0.0.1");
    h.port = 1;
    h.username = QStringLiteral("nobody");
    store.hosts.push_back(h);
    return store.hosts.back();
}

void UiWorld::saveStore() {
    await(store.save());
}

void UiWorld::applyTheme() {
    Theme::instance().apply(BrisklaneApp::themeFor(store.settings));
}

void UiWorld::showFrame() {
    frame.setGeometry(10, 10, 1280, 720);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    frame.activateWindow();
    // Shortcuts need the active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
}

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// `at` is in widget coordinates: at a pixel ratio of 2, (10, 5) reads image pixel (20, 10).
QColor pixelOf(QWidget* widget, QPoint at) {
    return widget->grab().toImage().pixelColor(at * widget->devicePixelRatioF());
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(5);
    }
    return true;
}

} // namespace brisklane::test
