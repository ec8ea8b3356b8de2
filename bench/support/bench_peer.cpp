/*
 * Prepares both ends of a comparison with OpenSSH: a running server limited to one cipher, a
 * stored host that logs in to it by key, and the matching arguments for the command-line client.
 * Both clients use the fixture's ed25519 key.
 */
#include "support/bench_peer.h"

#include "support/test_support.h"

#include <QDir>

namespace brisklane::bench {

BenchPeer::BenchPeer()
    : sshd({QStringLiteral("ed25519")}, {QStringLiteral("Ciphers %1").arg(QLatin1String(cipher))}) {
    // Members are built in declaration order, so the server, folder and keychain already exist
    // here. The store is initialised before the host goes in, and the host gets its key before it
    // is saved.
    test::await(store.init());
    host = sshd.host(AuthType::publicKey);
    host.privateKey = sshd.clientKey(QStringLiteral("ed25519"));
    test::await(store.upsertHost(host));
}

QStringList opensshArguments(const test::SshdFixture& sshd, const QStringList& extra) {
    QStringList arguments = {
        QStringLiteral("-F"), QStringLiteral("/dev/null"),
        QStringLiteral("-i"), QDir(sshd.dir()).filePath(QStringLiteral("client_ed25519")),
        QStringLiteral("-o"), QStringLiteral("IdentitiesOnly=yes"),
        QStringLiteral("-o"), QStringLiteral("BatchMode=yes"),
        QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=no"),
        QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=/dev/null"),
        QStringLiteral("-o"), QStringLiteral("LogLevel=ERROR")};
    arguments << extra;
    arguments << QStringLiteral("-c") << QString::fromLatin1(cipher) << QStringLiteral("-p")
              << QString::number(sshd.port()) << QStringLiteral("-l")
              << QString::fromLatin1(test::SshdFixture::user);
    return arguments;
}

} // namespace brisklane::bench
