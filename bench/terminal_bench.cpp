// Terminal model throughput without a network: 100 MB of coloured log lines through a TerminalSession
// (libvterm screen, scrollback and the plain-text tail), in MB/s.

#include "security/file_keychain.h"
#include "ssh/ssh_pool.h"
#include "ssh/terminal_session.h"
#include "storage/app_store.h"
#include "support/terminal_text.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

using namespace brisklane;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 total = argc > 1 ? QByteArray(argv[1]).toLongLong() : 100'000'000;
    QTemporaryDir dir;
    FileKeychain keychain(dir.path());
    AppStore store(keychain, dir.path());
    SshPool pool(store);
    TerminalSession session(QStringLiteral("no-host"), pool, store);

    const QByteArray block = bench::terminalText();
    QElapsedTimer clock;
    clock.start();
    qint64 fed = 0;
    while (fed < total) {
        session.receiveOutput(block);
        fed += block.size();
    }
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    std::printf("terminal model: %.0f MB in %.2f s: %.1f MB/s (target 100)\n", double(fed) / 1e6, seconds,
                double(fed) / 1e6 / seconds);
    return 0;
}
