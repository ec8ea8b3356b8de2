#pragma once

#include "support/sshd_fixture.h"

#include <QString>

namespace brisklane {

class SshPool;

// 1,000 small files up and down: the transfer queue with one file at a time and with several, beside
// OpenSSH's `sftp` (batch put -r / get -r) and `scp -r` for the same files; medians of three runs, with
// ratios (>= 1.0: we are faster).
void benchSmallFiles(const test::SshdFixture& sshd, SshPool& pool, const QString& hostId, const QString& home,
                     const QString& localDir);

} // namespace brisklane
