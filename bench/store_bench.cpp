// Times AppStore::save and AppStore::init on a large vault: 10,000 hosts, 1,000 snippets, 1,000 tunnels.
// Prints the median of several runs in milliseconds, and how long a save holds the calling (UI) thread before
// it hands the rest to the writer thread.

#include "security/file_keychain.h"
#include "storage/app_store.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace brisklane;
using brisklane::bench::run;

namespace {

// Takes its own copy, so sorting leaves the caller's run order alone. The vector must not be
// empty. The nine runs used here give index 4, the true middle; an even count would give the upper
// of the two middle values.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void fill(AppStore& store) {
    for (int i = 0; i < 10000; ++i) {
        Host h;
        h.name = QStringLiteral("host-%1").arg(i);
        h.host = QStringLiteral("10.%1.%2.%3").arg(i / 65536).arg((i / 256) % 256).arg(i % 256);
        h.username = QStringLiteral("deploy");
        h.password = QStringLiteral("correct horse battery staple %1").arg(i);
        h.group = QStringLiteral("group-%1").arg(i % 20);
        h.hostKeyFingerprint =
            QStringLiteral("ssh-ed25519:53:48:41:32:35:36:3a:61:62:63:64:65:66:67:68:69:6a");
        store.hosts.push_back(h);
    }
    for (int i = 0; i < 1000; ++i) {
        store.snippets.push_back(
            Snippet{.name = QStringLiteral("snippet-%1").arg(i),
                    .command = QStringLiteral("systemctl status service-%1 | tail -n 50").arg(i)});
        // Points at a host pushed by the loop above, so the hosts must be filled first and number
        // at least as many as the tunnels. The bind ports run from 10000 to 10999, one for each
        // tunnel.
        store.forwards.push_back(PortForward{.hostId = store.hosts[size_t(i)].id,
                                             .bindPort = 10000 + i,
                                             .targetPort = 80,
                                             .label = QStringLiteral("web %1").arg(i)});
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    FileKeychain keychain(dir.path());
    AppStore store(keychain, dir.path());
    run(store.init());
    fill(store);

    constexpr int runs = 9;
    std::vector<double> saveMs, heldMs, initMs;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        // A task runs at once up to its first suspension: until then the caller (the UI thread) is held.
        QCoro::Task<void> saving = store.save();
        // Read before the task is awaited, and the timer is not restarted, so the full save time
        // below includes this held part.
        heldMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        run(std::move(saving));
        saveMs.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    for (int i = 0; i < runs; ++i) {
        // A fresh store for each pass starts without the filled lists and has to load what the
        // last save wrote. It is built before the timer starts, so its construction is not
        // counted.
        AppStore reader(keychain, dir.path());
        QElapsedTimer timer;
        timer.start();
        run(reader.init());
        initMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        // A load that comes back short would look fast, so a differing host count ends the
        // benchmark with exit code 1 and no figures.
        if (reader.hosts.size() != store.hosts.size()) {
            std::fprintf(stderr, "read back %zu hosts, expected %zu\n", reader.hosts.size(),
                         store.hosts.size());
            return 1;
        }
    }

    std::printf("vault: %zu hosts, %zu snippets, %zu tunnels, %.1f MiB on disk\n", store.hosts.size(),
                store.snippets.size(), store.forwards.size(),
                double(QFileInfo(dir.filePath(QStringLiteral("vault.bin"))).size()) / (1 << 20));
    std::printf("save: %.1f ms median of %d (calling thread held %.2f ms median, %.2f ms at most)\n",
                median(saveMs), runs, median(heldMs), *std::max_element(heldMs.begin(), heldMs.end()));
    std::printf("init: %.1f ms median of %d\n", median(initMs), runs);
    return 0;
}
