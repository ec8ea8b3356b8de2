#pragma once

#include "models/host.h"
#include "sshconfig/resolved_ssh_config.h"

#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <vector>

namespace brisklane {

class AppStore;

// Where the OpenSSH configuration is read from and with which ssh.
struct SshConfigSource {
    QString sshProgram = QStringLiteral("ssh");
    // A file given to ssh with -F; empty for the user's ~/.ssh/config and the system-wide file, as ssh reads
    // them by default.
    QString configFile;
    QString home;                              // what "~" stands for in the configuration
    QString localUser;                         // the %u of IdentityFile paths
    std::chrono::milliseconds timeout{10'000}; // for one `ssh -G`

    // The current user's configuration and the "ssh" found on PATH.
    static SshConfigSource currentUser();
};

// One host the import would add.
struct SshImportCandidate {
    Host host;                 // as it will be saved, before its name is made unique
    QString alias;             // the Host alias; for a host made for a ProxyJump hop, the hop as written
    bool forJump = false;      // made for a ProxyJump hop that names no alias of the configuration
    std::optional<int> jump;   // index of the candidate this one connects through (else `host.jumpHostId`)
    QString keyPath;           // the identity file taken into `host.privateKey`; empty when none
    bool keyEncrypted = false; // the key needs its passphrase before the host can be added
    QString savedAs;           // name of a saved host with the same address, port, user and jump host
    QString note;              // what the import leaves out for this host, for the preview
};

struct SshImportPlan {
    std::vector<SshImportCandidate> candidates;
    QStringList problems; // aliases that could not be imported, each with why
};

// Builds the hosts an OpenSSH client configuration describes, and adds the chosen ones to the store.
//
// Data flow: the Host lines of the configuration (with its Includes) give the aliases; `ssh -G` resolves each
// alias, and each ProxyJump hop, exactly as ssh would; the first identity file that exists gives the key; the
// known_hosts files ssh names give the pinned host key. Hosts are matched by address, port, user, key and
// jump host, so an alias that is also another alias's jump host is added once. `ssh` is run asynchronously
// (arguments as a list, no shell), one at a time, so the UI thread never waits on it.
//
// Limits: `maxJumpDepth` hops in one chain (a longer or looping chain is a problem of that alias).
class SshConfigImport {
public:
    static constexpr int maxJumpDepth = 8;
    // The longest chain of jump hosts a connection goes through; a host behind a longer one gets a note.
    static constexpr int supportedJumpHosts = 3;

    // Reads the configuration. `saved` is the store's host list at the time: a ProxyJump hop that is a saved
    // host already is used as it is, and an alias that is saved already says so (`savedAs`). Throws Error
    // when ssh cannot be run at all.
    static QCoro::Task<SshImportPlan> read(SshConfigSource source, std::vector<Host> saved);

    // `selected` with every host that a selected host connects through, in plan order.
    static std::vector<bool> withJumpHosts(const SshImportPlan& plan, std::vector<bool> selected);
    // `selected` without `index` and every selected host that connects through it.
    static std::vector<bool> withoutDependents(const SshImportPlan& plan, std::vector<bool> selected,
                                               int index);

    // The names the selected hosts will get: unique among the store's hosts and each other, the store's way
    // ("web", "web (2)", ...). Empty text for a host not selected.
    static QStringList names(const SshImportPlan& plan, const std::vector<bool>& selected,
                             const AppStore& store);

    // Adds the selected hosts (and their jump hosts) to the store with one save and gives how many were
    // added. `passphrases` maps an encrypted key's path to its passphrase; a missing or wrong one throws
    // Error naming the file, before anything is added.
    static QCoro::Task<int> add(AppStore& store, SshImportPlan plan, std::vector<bool> selected,
                                QMap<QString, QString> passphrases);
};

// Whether `passphrase` opens the private key `text`, checked on a worker thread (key derivation of an OpenSSH
// key takes a noticeable time).
QCoro::Task<bool> privateKeyOpensAsync(QString text, QString passphrase);

} // namespace brisklane
