#pragma once

#include "models/host.h"
#include "security/file_keychain.h"
#include "storage/app_store.h"
#include "support/sshd_fixture.h"

#include <QStringList>
#include <QTemporaryDir>

namespace brisklane::bench {

// The one cipher both sides use, so that ratios against OpenSSH compare the same work.
constexpr const char* cipher = "aes128-gcm@openssh.com";

// What every benchmark against OpenSSH starts from: a real sshd offering only `cipher`, a store in a
// temporary folder, and a host with key authentication saved in it.
class BenchPeer {
public:
    BenchPeer();

    test::SshdFixture sshd;
    QTemporaryDir dir;
    FileKeychain keychain{dir.path()};
    AppStore store{keychain, dir.path()};
    Host host;
};

// Options of the OpenSSH client for `sshd`: no configuration file, the fixture's client key, no prompts, the
// same cipher, port and user; `extra` options go before them. The caller adds the destination and command.
QStringList opensshArguments(const test::SshdFixture& sshd, const QStringList& extra = {});

} // namespace brisklane::bench
