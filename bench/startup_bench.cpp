// Start-up time of the app with a large vault (10,000 hosts, 1,000 snippets, 1,000 tunnels): from starting
// the process to the first painted frame of the home shell, which the app reports and then quits
// (BRISKLANE_FIRST_FRAME_EXIT). Prints every run and the median. Runs on the X display when DISPLAY is set,
// else on the offscreen platform.

#include "security/file_keychain.h"
#include "storage/app_store.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace brisklane;
using brisklane::bench::run;

namespace {

void fill(AppStore& store) {
    for (int i = 0; i < 10000; ++i) {
        Host h;
        h.name = QStringLiteral("host-") + QString::number(i);
        h.host = QStringLiteral("10.0.%1.%2").arg(i / 256).arg(i % 256);
        h.username = QStringLiteral("deploy");
        h.password = QStringLiteral("correct horse battery staple ") + QString::number(i);
        h.group = QStringLiteral("group-") + QString::number(i % 20);
        store.hosts.push_back(h);
    }
    for (int i = 0; i < 1000; ++i) {
        store.snippets.push_back(
            Snippet{.name = QStringLiteral("snippet-") + QString::number(i),
                    .command = QStringLiteral("systemctl status service-") + QString::number(i)});
        store.forwards.push_back(PortForward{.hostId = store.hosts[size_t(i)].id,
                                             .bindPort = 10000 + i,
                                             .targetPort = 80,
                                             .label = QStringLiteral("web ") + QString::number(i)});
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    {
        FileKeychain keychain(dir.path());
        AppStore store(keychain, dir.path());
        run(store.init());
        fill(store);
        run(store.save());
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BRISKLANE_DATA_DIR"), dir.path());
    env.insert(QStringLiteral("BRISKLANE_KEYCHAIN"), QStringLiteral("file"));
    env.insert(QStringLiteral("BRISKLANE_FIRST_FRAME_EXIT"), QStringLiteral("1"));
    // The update check and the account service talk to a closed local port, never to the vendor.
    env.insert(QStringLiteral("BRISKLANE_VENDOR_API_BASE"), QStringLiteral("http://127.0.0.1:9"));
    env.insert(QStringLiteral("BRISKLANE_ACCOUNT_BASE"), QStringLiteral("http://127.0.0.1:9"));
    if (!env.contains(QStringLiteral("DISPLAY")) && !env.contains(QStringLiteral("WAYLAND_DISPLAY")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    constexpr int runs = 9;
    std::vector<qint64> times;
    for (int i = 0; i < runs + 1; ++i) {
        QProcess process;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const qint64 started = QDateTime::currentMSecsSinceEpoch();
        process.start(QStringLiteral(BRISKLANE_APP_PATH), {});
        if (!process.waitForFinished(30000) || process.exitCode() != 0) {
            std::fprintf(stderr, "the app did not report its first frame (exit %d)\n", process.exitCode());
            return 1;
        }
        const QByteArray out = process.readAllStandardOutput();
        const qsizetype at = out.indexOf("first-frame ");
        if (at < 0) {
            std::fprintf(stderr, "no first-frame line in: %s\n", out.constData());
            return 1;
        }
        const qint64 frame = out.mid(at + 12).trimmed().toLongLong();
        // The first run warms the disk cache and the font cache; it is shown but not counted.
        std::printf("run %d: %lld ms%s\n", i, static_cast<long long>(frame - started),
                    i == 0 ? " (warm-up)" : "");
        if (i > 0)
            times.push_back(frame - started);
    }
    std::sort(times.begin(), times.end());
    std::printf(
        "start-up to first painted frame, 10,000 hosts / 1,000 snippets / 1,000 tunnels: median %lld ms "
        "of %d runs (min %lld, max %lld)\n",
        static_cast<long long>(times[times.size() / 2]), runs, static_cast<long long>(times.front()),
        static_cast<long long>(times.back()));
    return 0;
}
