// Times a phone sync on this computer's side: from `start` to a listening endpoint with its pairing URI, and
// the allowed answer for a phone that sends 1,000 hosts and 1,000 snippets into a store of the same size
// (open the envelope, merge, save, seal the answer). Prints medians and ranges in milliseconds.

#include "security/file_keychain.h"
#include "storage/app_store.h"
#include "support/run_task.h"
#include "sync/sync_protocol.h"
#include "sync/sync_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace brisklane;
using brisklane::bench::run;

namespace {

struct Stats {
    double median, low, high;
};
Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

Host sampleHost(int i, const char* prefix) {
    Host h;
    h.name = QString::fromLatin1(prefix) + QString::number(i);
    h.host = QStringLiteral("10.0.") + QString::number(i / 256) + QLatin1Char('.') + QString::number(i % 256);
    h.username = QStringLiteral("deploy");
    h.password = QStringLiteral("correct horse battery staple ") + QString::number(i);
    h.group = QStringLiteral("group-") + QString::number(i % 20);
    return h;
}

Snippet sampleSnippet(int i, const char* prefix) {
    return Snippet{.name = QString::fromLatin1(prefix) + QString::number(i),
                   .command = QStringLiteral("systemctl status service-") + QString::number(i)};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    constexpr int runs = 9;
    std::vector<double> startMs;
    std::vector<double> answerMs;

    for (int r = 0; r < runs; ++r) {
        QTemporaryDir dir;
        FileKeychain keychain(dir.path());
        AppStore store(keychain, dir.path());
        run(store.init());
        for (int i = 0; i < 1000; ++i) {
            store.hosts.push_back(sampleHost(i, "desk-"));
            store.snippets.push_back(sampleSnippet(i, "desk-"));
        }
        run(store.save());

        // The phone's envelope: half of its hosts share a name with a stored one, so renaming is exercised.
        Json hosts = Json::array();
        Json snippets = Json::array();
        for (int i = 0; i < 1000; ++i) {
            hosts.push_back(sampleHost(i, i % 2 ? "phone-" : "desk-").toJson());
            snippets.push_back(sampleSnippet(i, "phone-").toJson());
        }

        SyncSession::Options options;
        options.bindAddress = QHostAddress::LocalHost;
        SyncSession session(options);
        QElapsedTimer timer;
        timer.start();
        run(session.start());
        startMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (session.uri().isEmpty())
            return 1;

        const QByteArray envelope = SyncProtocol::sealAs(
            SyncProtocol::payload(QStringLiteral("Pixel"), std::move(hosts), std::move(snippets)),
            session.key, session.id, SyncProtocol::fromPhone);
        timer.restart();
        Json payload = session.openIncoming(QString::fromUtf8(envelope));
        const SyncSession::Outcome outcome = run(session.allow(std::move(payload), store));
        answerMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (outcome.received != 1000 || outcome.sent != 2000)
            return 1;
    }

    const Stats start = stats(startMs);
    const Stats answer = stats(answerMs);
    std::printf("sync start to URI:          median %.2f ms (%.2f-%.2f) over %d runs\n", start.median,
                start.low, start.high, runs);
    std::printf("allowed answer, 1,000 hosts and 1,000 snippets into a store of the same size "
                "(open, merge, save, seal): median %.1f ms (%.1f-%.1f)\n",
                answer.median, answer.low, answer.high);
    return 0;
}
