/*
 * Builds an import plan from the ssh client configuration and later writes the chosen part of it
 * to the store. For each alias, ssh is asked for the resolved options, the hosts of the jump chain
 * go into the plan, and the alias's own host follows, so a jump index points to an earlier
 * candidate. One reader object carries the plan, the cache of ssh answers and the saved hosts
 * through that work. The selection helpers follow the jump indexes so that no host is chosen
 * without its jump hosts. Adding checks passphrases before it changes the store, and saves once at
 * the end.
 */
#include "sshconfig/ssh_config_import.h"

#include "error.h"
#include "sshconfig/identity_key.h"
#include "sshconfig/known_hosts.h"
#include "sshconfig/ssh_config_file.h"
#include "storage/app_store.h"

#include <QCoroFuture>
#include <QCoroProcess>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QtConcurrent>

#include <algorithm>
#include <memory>

namespace brisklane {

namespace {

constexpr const char* systemConfigFile = "/etc/ssh/ssh_config";

// Where a host connects through: nothing, a candidate of the plan, or a saved host.
struct JumpRef {
    // Index into the plan's candidates, or -1 for none. An index stays valid while the vector
    // grows, which a pointer would not.
    int candidate = -1;
    // Filled only while `candidate` is -1. With neither set, the host is reached directly.
    QString savedId;
    bool operator==(const JumpRef&) const = default;
};

// The coroutines of one reader are awaited one after another, so the plan and the cache need no
// lock.
struct Reader {
    SshConfigSource source;
    std::vector<Host> saved;
    SshImportPlan plan;
    QHash<QString, sshconfig::ResolvedSshConfig> resolved; // by the arguments given to ssh
    bool cannotRun = false;                                // ssh itself could not be started

    // Runs `ssh -G` for a destination, with the user and port a ProxyJump hop gives.
    QCoro::Task<sshconfig::ResolvedSshConfig> resolve(QString destination, QString user,
                                                      std::optional<int> port) {
        // The argument list is both what ssh gets and what the cache is keyed by, so everything
        // that changes the answer has to go in here.
        QStringList arguments{QStringLiteral("-G")};
        if (!source.configFile.isEmpty())
            arguments << QStringLiteral("-F") << source.configFile;
        if (!user.isEmpty())
            arguments << QStringLiteral("-l") << user;
        if (port)
            arguments << QStringLiteral("-p") << QString::number(*port);
        // "--" ends the options, so a destination that starts with "-" is still taken as a name.
        arguments << QStringLiteral("--") << destination;
        // A process argument cannot hold a NUL character, so joining with it keeps different
        // argument lists from sharing a key.
        const QString cacheKey = arguments.join(QChar(0));
        // Only parsed answers are stored below, so a destination that failed is run again when it
        // is named again.
        if (const auto found = resolved.constFind(cacheKey); found != resolved.constEnd())
            co_return *found;

        // QCoro waits out its whole start time-out for a program that cannot start: look for it first.
        const QString program =
            source.sshProgram.contains(QLatin1Char('/'))
                ? (QFileInfo(source.sshProgram).isExecutable() ? source.sshProgram : QString())
                : QStandardPaths::findExecutable(source.sshProgram);
        if (program.isEmpty()) {
            // read() tests this flag when it catches the error: with it set the whole import ends,
            // otherwise only the one alias is reported.
            cannotRun = true;
            throw Error(QStringLiteral("Could not run ") + source.sshProgram + QStringLiteral(": not found"));
        }
        // Owned by the coroutine frame, so the process object outlives each suspension and is
        // destroyed on every way out, exceptions included.
        auto process = std::make_unique<QProcess>();
        // Standard input is empty from the start, so ssh, or a command it runs for a Match block,
        // cannot wait for typed input.
        process->setStandardInputFile(QProcess::nullDevice());
        process->setProgram(program);
        process->setArguments(arguments);
        const bool started = co_await qCoro(*process).start();
        if (!started) {
            cannotRun = true;
            throw Error(QStringLiteral("Could not run ") + source.sshProgram + QStringLiteral(": ") +
                        process->errorString());
        }
        // The time-out counts for this one run of ssh, not for the import as a whole.
        const bool finished = co_await qCoro(*process).waitForFinished(source.timeout);
        if (!finished) {
            process->kill();
            // Blocks for up to a second so that the killed process can end before its object is
            // destroyed.
            process->waitForFinished(1000);
            throw Error(QStringLiteral("ssh -G ") + destination + QStringLiteral(" did not finish in time"));
        }
        const QByteArray output = process->readAllStandardOutput();
        // The exit code means something only after a normal exit, so the status is tested first.
        if (process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0) {
            // ssh's own message is cut to 300 characters to keep the problem list readable.
            const QString why = QString::fromUtf8(process->readAllStandardError()).trimmed().left(300);
            throw Error(QStringLiteral("ssh -G ") + destination + QStringLiteral(" failed") +
                        (why.isEmpty() ? QString() : QStringLiteral(": ") + why));
        }
        // Longer output is refused here because parse() would silently cut it and might miss
        // options.
        if (output.size() > sshconfig::maxResolvedConfigBytes)
            throw Error(QStringLiteral("ssh -G ") + destination + QStringLiteral(" printed too much"));
        sshconfig::ResolvedSshConfig config = sshconfig::ResolvedSshConfig::parse(output);
        resolved.insert(cacheKey, config);
        co_return config;
    }

    // The hop chain of `config`'s ProxyJump, each hop added to the plan; gives the last hop (what the host of
    // `config` connects through).
    QCoro::Task<JumpRef> jumpChain(sshconfig::ResolvedSshConfig config, QString of, int depth) {
        // For "a,b", `a` is resolved and added through whatever its own ProxyJump needs, then `b`
        // is added through `a`, and `b` is returned. An empty ProxyJump gives no hops, so the
        // result is the default JumpRef, a direct connection.
        const std::vector<sshconfig::JumpHop> hops = sshconfig::parseProxyJump(config.proxyJump);
        JumpRef previous;
        for (std::size_t i = 0; i < hops.size(); ++i) {
            const sshconfig::JumpHop& hop = hops[i];
            // The nesting depth and the place in this list count together: the second hop of a
            // list at depth 2 counts as 3. A host whose ProxyJump names itself goes one deeper
            // each time and ends here.
            if (depth + int(i) >= SshConfigImport::maxJumpDepth)
                throw Error(QStringLiteral("The ProxyJump chain of ") + of +
                            QStringLiteral(" loops or has more than ") +
                            QString::number(SshConfigImport::maxJumpDepth) + QStringLiteral(" hops"));
            const sshconfig::ResolvedSshConfig hopConfig = co_await resolve(hop.host, hop.user, hop.port);
            // ssh reaches the first hop with that hop's own configuration, ProxyJump included, and each later
            // hop through the one before it.
            JumpRef through = previous;
            // Runs before hostFor() so that the hosts the first hop depends on are in the plan and
            // have an index to refer to.
            if (i == 0)
                through = co_await jumpChain(hopConfig, of, depth + 1);
            // The bare host is passed for the "%n" token, while the full hop text with user and
            // port is what gets shown.
            previous = co_await hostFor(hopConfig, hop.host, hopText(hop), true, through);
        }
        co_return previous;
    }

    // Writes a hop the way parseProxyJump() reads it: user "root", host "::1" and port 2200 give
    // "root@[::1]:2200". The brackets keep the address's colons apart from the one before the
    // port.
    static QString hopText(const sshconfig::JumpHop& hop) {
        QString text = hop.user.isEmpty() ? QString() : hop.user + QLatin1Char('@');
        text +=
            hop.host.contains(QLatin1Char(':')) ? QLatin1Char('[') + hop.host + QLatin1Char(']') : hop.host;
        if (hop.port)
            text += QLatin1Char(':') + QString::number(*hop.port);
        return text;
    }

    // The pinned key known_hosts gives for `config`, looked up on a worker thread: the files may be large and
    // every hashed line costs an HMAC.
    static QCoro::Task<std::optional<QString>> pinFor(sshconfig::ResolvedSshConfig config) {
        // A HostKeyAlias takes the place of the host name in the lookup, as it does in ssh itself.
        const QString lookup = sshconfig::knownHostsName(
            config.hostKeyAlias.isEmpty() ? config.hostName : config.hostKeyAlias, config.port);
        // The worker gets its own copies of the file list and the name, so it touches nothing of
        // the reader.
        QFuture<std::optional<QString>> found = QtConcurrent::run([files = config.knownHostsFiles, lookup] {
            return sshconfig::pinnedFingerprint(sshconfig::knownHostKeys(files, lookup));
        });
        const std::optional<QString> pin = co_await found;
        co_return pin;
    }

    // Adds the host `config` describes to the plan, or finds it there or among the saved hosts.
    // `alias` is the name ssh resolved (the Host alias, or a hop's host); `shown` what the preview shows.
    QCoro::Task<JumpRef> hostFor(sshconfig::ResolvedSshConfig config, QString alias, QString shown,
                                 bool forJump, JumpRef jump) {
        // The work goes in a fixed order: find the key, then its certificate, then look for the
        // same host among the saved ones and in the plan, and only then make a new candidate. The
        // key has to come first because its path is part of what makes two candidates equal.
        std::optional<sshconfig::IdentityKey> key;
        for (const QString& file : config.identityFiles) {
            key = sshconfig::readIdentityKey(
                sshconfig::expandIdentityPath(file, source.home, alias, config, source.localUser));
            // The first identity file that yields a key wins, in the order ssh printed them. If
            // none does, the host is still imported, without a key.
            if (key)
                break;
        }
        const QString keyPath = key ? key->path : QString();
        // The key's certificate: a CertificateFile, else the "-cert.pub" file beside the key, as ssh finds
        // it.
        std::optional<QString> certificate;
        // A certificate is of use only together with its key, so none is looked for when no key
        // was found.
        if (key) {
            QStringList certificateFiles;
            for (const QString& file : config.certificateFiles)
                certificateFiles << sshconfig::expandIdentityPath(file, source.home, alias, config,
                                                                  source.localUser);
            certificateFiles << keyPath + QStringLiteral("-cert.pub");
            for (const QString& file : certificateFiles)
                if ((certificate = sshconfig::readCertificate(file)))
                    break;
        }
        // Saved hosts keep an optional id, so an empty `savedId` has to become nullopt; an empty
        // string would not equal the missing id of a host that is reached directly.
        const std::optional<QString> jumpSavedId =
            jump.savedId.isEmpty() ? std::nullopt : std::optional<QString>(jump.savedId);

        // A jump host that is itself still a candidate is not in the store yet, so no saved host
        // can refer to it and the search is left out.
        if (jump.candidate < 0) {
            for (const Host& host : saved) {
                // Host names compare without regard to case, user names exactly. The route counts
                // too: the same machine reached through another jump host is another entry.
                if (host.host.compare(config.hostName, Qt::CaseInsensitive) != 0 ||
                    host.port != config.port || host.username != config.user ||
                    host.jumpHostId != jumpSavedId)
                    continue;
                // A jump can use the saved host as it is and adds nothing to the plan. An alias
                // goes on and gets its own candidate, which is marked with the saved host's name
                // further down.
                if (forJump)
                    co_return JumpRef{-1, host.id};
                break;
            }
        }
        // Aliases that resolve to the same host, port, user, key and route share one candidate. If
        // "web" and "www" do so, the plan lists "web", the first one read, and "www" adds nothing.
        for (int i = 0; i < int(plan.candidates.size()); ++i) {
            SshImportCandidate& existing = plan.candidates[std::size_t(i)];
            // Rebuilds the route of the existing candidate in the form of `jump`: an index if it
            // has one, else the saved id, so that one comparison covers both.
            const JumpRef existingJump{existing.jump ? *existing.jump : -1,
                                       existing.jump ? QString()
                                                     : existing.host.jumpHostId.value_or(QString())};
            if (existing.host.host.compare(config.hostName, Qt::CaseInsensitive) != 0 ||
                existing.host.port != config.port || existing.host.username != config.user ||
                existing.keyPath != keyPath || !(existingJump == jump))
                continue;
            // A host first made for a jump becomes the alias's host when the alias turns up.
            if (!forJump && existing.forJump) {
                // The entry is changed in place, so its index stays the same and hosts that
                // already jump through it still point to it.
                existing.forJump = false;
                existing.alias = shown;
                existing.host.name = shown;
            }
            co_return JumpRef{i, {}};
        }

        SshImportCandidate candidate;
        candidate.alias = shown;
        candidate.forJump = forJump;
        // `alias` may hold a hop text such as "root@gw:2200" for a jump, so the resolved host name
        // is the one used as its name.
        candidate.host.name = forJump ? config.hostName : shown;
        candidate.host.host = config.hostName;
        candidate.host.port = config.port;
        candidate.host.username = config.user;
        if (key) {
            candidate.host.authType = AuthType::publicKey;
            candidate.host.privateKey = key->text;
            candidate.host.certificate = certificate;
            candidate.keyPath = key->path;
            candidate.keyEncrypted = key->encrypted;
        }
        // Either the index or the saved id is set, not both. add() turns the index into a host id
        // once the selection is known.
        if (jump.candidate >= 0)
            candidate.jump = jump.candidate;
        else
            candidate.host.jumpHostId = jumpSavedId;
        // This suspends, so the candidate is kept local and enters the plan only when it is
        // complete.
        candidate.host.hostKeyFingerprint = co_await pinFor(config);
        // With a ProxyJump set, the route is already covered by jump hosts and the note would
        // mislead.
        if (!config.proxyCommand.isEmpty() && config.proxyJump.isEmpty())
            candidate.note = QStringLiteral("ProxyCommand is not imported");
        // A jump that matches a saved host has already returned above, so `savedAs` is only filled
        // for aliases.
        for (const Host& host : saved) {
            if (host.host.compare(config.hostName, Qt::CaseInsensitive) == 0 && host.port == config.port &&
                host.username == config.user && host.jumpHostId == candidate.host.jumpHostId &&
                jump.candidate < 0) {
                candidate.savedAs = host.name;
                break;
            }
        }
        plan.candidates.push_back(std::move(candidate));
        // Taken after the push, so the index is that of the new last element.
        co_return JumpRef{int(plan.candidates.size()) - 1, {}};
    }
};

} // namespace

SshConfigSource SshConfigSource::currentUser() {
    SshConfigSource source;
    source.home = QDir::homePath();
    // USERNAME, the variable Windows sets, is read only when USER is not set at all.
    source.localUser = qEnvironmentVariable("USER", qEnvironmentVariable("USERNAME"));
    return source;
}

QCoro::Task<SshImportPlan> SshConfigImport::read(SshConfigSource source, std::vector<Host> saved) {
    QStringList aliases;
    // With its own file, ssh ignores the system-wide configuration, so that is not scanned for
    // names either.
    if (!source.configFile.isEmpty()) {
        aliases = sshconfig::hostAliases(source.configFile, source.home, sshconfig::ConfigScope::user);
    } else {
        aliases = sshconfig::hostAliases(source.home + QStringLiteral("/.ssh/config"), source.home,
                                         sshconfig::ConfigScope::user);
        const QStringList system = sshconfig::hostAliases(QString::fromLatin1(systemConfigFile), source.home,
                                                          sshconfig::ConfigScope::system);
        // Names from the user's file come first; one that both files give is kept at its place in
        // the user's list.
        for (const QString& alias : system)
            if (!aliases.contains(alias))
                aliases.append(alias);
    }

    auto reader = std::make_unique<Reader>();
    reader->source = std::move(source);
    reader->saved = std::move(saved);
    for (const QString& alias : aliases) {
        try {
            // No user or port is passed, so both come from the configuration for this alias.
            const sshconfig::ResolvedSshConfig config =
                co_await reader->resolve(alias, QString(), std::nullopt);
            // The chain comes before the alias's own host because hostFor() needs the finished
            // route, both to compare with and to store.
            const JumpRef jump = co_await reader->jumpChain(config, alias, 0);
            co_await reader->hostFor(config, alias, alias, false, jump);
        } catch (const Error& error) {
            // ssh that cannot run at all fails the whole import; one alias that fails is listed.
            if (reader->cannotRun)
                throw;
            reader->plan.problems.append(alias + QStringLiteral(": ") + error.message());
        }
    }
    // The connection goes through at most `supportedJumpHosts`; a longer chain is imported but said so.
    for (SshImportCandidate& candidate : reader->plan.candidates) {
        // Counts the hosts on the way: first along candidates by index, then, where one refers to
        // a saved host, along saved hosts by id. A web host behind "inner" behind "gw" counts 2.
        int hops = 0;
        std::optional<int> at = candidate.jump;
        std::optional<QString> savedId = candidate.host.jumpHostId;
        // The bound also ends the walk when saved hosts refer to each other in a circle.
        while ((at || savedId) && hops <= maxJumpDepth) {
            ++hops;
            if (at) {
                const SshImportCandidate& next = reader->plan.candidates[std::size_t(*at)];
                savedId = next.jump ? std::nullopt : next.host.jumpHostId;
                at = next.jump;
            } else {
                auto found = std::find_if(reader->saved.begin(), reader->saved.end(),
                                          [&](const Host& host) { return host.id == *savedId; });
                // A saved id that no host has any more is counted as one hop and ends the walk.
                savedId = found == reader->saved.end() ? std::nullopt : found->jumpHostId;
            }
        }
        // This text replaces a ProxyCommand note that hostFor() may have set on the same
        // candidate.
        if (hops > supportedJumpHosts)
            candidate.note = QStringLiteral("Reached through ") + QString::number(hops) +
                             QStringLiteral(" jump hosts; connections go through at most ") +
                             QString::number(supportedJumpHosts);
    }
    co_return std::move(reader->plan);
}

std::vector<bool> SshConfigImport::withJumpHosts(const SshImportPlan& plan, std::vector<bool> selected) {
    // A selection shorter than the plan is filled up with "not selected", so each index below is
    // valid.
    selected.resize(plan.candidates.size(), false);
    for (std::size_t i = 0; i < plan.candidates.size(); ++i) {
        if (!selected[i])
            continue;
        std::optional<int> jump = plan.candidates[i].jump;
        // Take candidates 0 "gw", 1 "inner" through 0 and 2 "web" through 1. Selecting only 2
        // marks 1, then 0, and stops because 0 has no jump.
        for (int hops = 0; jump && hops <= maxJumpDepth; ++hops) {
            selected[std::size_t(*jump)] = true;
            jump = plan.candidates[std::size_t(*jump)].jump;
        }
    }
    return selected;
}

std::vector<bool> SshConfigImport::withoutDependents(const SshImportPlan& plan, std::vector<bool> selected,
                                                     int index) {
    selected.resize(plan.candidates.size(), false);
    for (std::size_t i = 0; i < plan.candidates.size(); ++i) {
        // The walk starts at the candidate itself, so `index` is cleared along with what depends
        // on it. If "web" (2) goes through "inner" (1) and that through "gw" (0), index 1 clears 1
        // and 2 and leaves 0 as it was.
        std::optional<int> at = int(i);
        for (int hops = 0; at && hops <= maxJumpDepth; ++hops) {
            if (*at == index) {
                selected[i] = false;
                break;
            }
            at = plan.candidates[std::size_t(*at)].jump;
        }
    }
    return selected;
}

QStringList SshConfigImport::names(const SshImportPlan& plan, const std::vector<bool>& selected,
                                   const AppStore& store) {
    // The result has one entry for each candidate, empty for those not selected, because add()
    // reads it with the plan's indexes.
    QStringList names;
    QSet<QString> taken; // lower-cased names given to earlier hosts of this import
    for (std::size_t i = 0; i < plan.candidates.size(); ++i) {
        if (i >= selected.size() || !selected[i]) {
            names.append(QString());
            continue;
        }
        const Host& host = plan.candidates[i].host;
        // A name is free if the store would give it back unchanged and no earlier host of this
        // import took it. The lower-cased set makes "Web" and "web" clash.
        auto free = [&](const QString& name) {
            return store._uniqueName(name, host.id) == name && !taken.contains(name.toLower());
        };
        QString name = host.name;
        // The number is put after the original name on each try, so a taken "web" becomes "web
        // (2)", then "web (3)", and never "web (2) (3)".
        for (int k = 2; !free(name); ++k)
            name = host.name + QStringLiteral(" (") + QString::number(k) + QLatin1Char(')');
        taken.insert(name.toLower());
        names.append(name);
    }
    return names;
}

QCoro::Task<int> SshConfigImport::add(AppStore& store, SshImportPlan plan, std::vector<bool> selected,
                                      QMap<QString, QString> passphrases) {
    // Completes the selection even if the caller did not, since a host saved without its jump host
    // would refer to an id that is not in the store. It also gives the vector the plan's size.
    selected = withJumpHosts(plan, std::move(selected));
    // Every passphrase is checked before the store is touched, so a missing or wrong one leaves
    // the store as it was.
    for (std::size_t i = 0; i < plan.candidates.size(); ++i) {
        const SshImportCandidate& candidate = plan.candidates[i];
        if (!selected[i] || !candidate.keyEncrypted)
            continue;
        // Looked up by key path, so hosts that share a key need the passphrase only once.
        const auto phrase = passphrases.constFind(candidate.keyPath);
        if (phrase == passphrases.constEnd() || phrase->isEmpty())
            throw Error(QStringLiteral("Enter the passphrase of ") + candidate.keyPath);
        // The key text can be read without a test: hostFor() sets `keyEncrypted` only together
        // with the private key.
        const bool opens = co_await privateKeyOpensAsync(*candidate.host.privateKey, *phrase);
        if (!opens)
            throw Error(QStringLiteral("The passphrase of ") + candidate.keyPath +
                        QStringLiteral(" is wrong"));
    }
    // Names are settled for the whole selection against the store as it is before the loop adds to
    // it.
    const QStringList names = SshConfigImport::names(plan, selected, store);
    int added = 0;
    for (std::size_t i = 0; i < plan.candidates.size(); ++i) {
        if (!selected[i])
            continue;
        Host host = plan.candidates[i].host;
        host.name = names[qsizetype(i)];
        // The plan's index becomes the host id that the store uses. The jump host is in the
        // selection too, so the id belongs to a host this loop also adds.
        if (plan.candidates[i].jump)
            host.jumpHostId = plan.candidates[std::size_t(*plan.candidates[i].jump)].host.id;
        if (plan.candidates[i].keyEncrypted)
            host.privateKeyPassphrase = passphrases.value(plan.candidates[i].keyPath);
        host.updatedAt = Timestamp::now();
        // Adding the same plan again (after a save that failed) replaces its hosts instead of doubling them.
        const auto same = std::find_if(store.hosts.begin(), store.hosts.end(),
                                       [&](const Host& saved) { return saved.id == host.id; });
        if (same != store.hosts.end())
            *same = std::move(host);
        else
            store.hosts.push_back(std::move(host));
        // Counts hosts that were replaced as well as new ones, and jump hosts that were added to
        // the selection.
        ++added;
    }
    // One save covers all the hosts. If it throws, they are still in `store.hosts`, and no count
    // is returned.
    co_await store.save();
    co_return added;
}

QCoro::Task<bool> privateKeyOpensAsync(QString text, QString passphrase) {
    // Runs on a worker thread because opening an encrypted key can involve a deliberately slow key
    // derivation. The lambda holds its own copies of both strings, so it does not depend on this
    // frame.
    QFuture<bool> check =
        QtConcurrent::run([text, passphrase] { return sshconfig::privateKeyOpens(text, passphrase); });
    const bool opens = co_await check;
    co_return opens;
}

} // namespace brisklane
