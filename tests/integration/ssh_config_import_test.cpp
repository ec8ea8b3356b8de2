/*
 * Checks the import of OpenSSH client configurations against the OpenSSH tools themselves. A test
 * writes a configuration, keys and known_hosts into a temporary home, reads them into a plan of
 * candidates and problems, and compares that plan with the answers of ssh -G and ssh-keygen.
 * Chosen candidates are then added to a store, where names, links between hosts and passphrases
 * are checked. The last two tests go one step further and log in to a running sshd with what was
 * imported. The files have to be in place before the plan is read, and known_hosts is hashed only
 * after it is written.
 */
#include "error.h"
#include "ssh/fingerprint.h"
#include "ssh/ssh_pool.h"
#include "ssh_test_support.h"
#include "sshconfig/known_hosts.h"
#include "sshconfig/resolved_ssh_config.h"
#include "sshconfig/ssh_config_import.h"
#include "support/full_disk_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSet>

using namespace brisklane;
using namespace brisklane::test;

namespace {

// Takes plain literals, so that the expected lists and case tables below stay short; an empty list
// gives an empty QStringList.
QStringList list(std::initializer_list<const char*> words) {
    QStringList out;
    for (const char* word : words)
        out.append(QString::fromUtf8(word));
    return out;
}

// A home directory with an OpenSSH client configuration, read with ssh -F. ssh takes "~" from the user
// database, not from $HOME, so the configuration names its files by absolute paths.
class SshConfigHome {
public:
    // mkpath creates .ssh and conf.d in one call, so files can be written to either of them from
    // then on.
    SshConfigHome() { QDir(path()).mkpath(QStringLiteral(".ssh/conf.d")); }

    QString path() const { return _dir.path(); }
    // The name is simply appended: ssh("") gives the folder with a trailing slash, which write()
    // cuts off again.
    QString ssh(const QString& name) const { return _dir.path() + QStringLiteral("/.ssh/") + name; }

    // Writes a file under .ssh, "$D" standing for the .ssh directory.
    void write(const QString& name, QByteArray text) const {
        // The text is taken by value, so the replacement edits a copy. "$D/id_web" becomes the
        // absolute path of id_web under .ssh; the slash that ssh("") ends with is dropped because
        // the text brings its own.
        writeFile(ssh(name), text.replace("$D", ssh(QString()).chopped(1).toUtf8()));
    }

    // Generates a key pair under .ssh; gives the public key line.
    QByteArray keygen(const QString& name, const QString& type, const QString& passphrase = {}) const {
        // -N is passed even for an empty passphrase, which gives an unencrypted key; without it
        // ssh-keygen would prompt. It also asks before overwriting, so a name should be generated
        // only once per home.
        SshdFixture::run(QStringLiteral("ssh-keygen"),
                         {QStringLiteral("-q"), QStringLiteral("-t"), type, QStringLiteral("-N"), passphrase,
                          QStringLiteral("-C"), name, QStringLiteral("-f"), ssh(name)});
        // Without its newline the line can be put behind a host name to form a known_hosts entry;
        // the caller adds the line end.
        return readFile(ssh(name) + QStringLiteral(".pub")).trimmed();
    }

    SshConfigSource source() const {
        // Starts from the current user's settings and redirects only the configuration file and
        // the home, so the program that is run stays the one currentUser() chose.
        SshConfigSource source = SshConfigSource::currentUser();
        source.configFile = ssh(QStringLiteral("config"));
        source.home = path();
        return source;
    }

    // What ssh itself says of a destination.
    sshconfig::ResolvedSshConfig sshG(const QStringList& destination) const {
        // ssh -G prints the settings it would use and exits without connecting. The destination is
        // a list so that options such as -l and -p can stand before the host name.
        return sshconfig::ResolvedSshConfig::parse(
            SshdFixture::run(QStringLiteral("ssh"), QStringList{QStringLiteral("-G"), QStringLiteral("-F"),
                                                                ssh(QStringLiteral("config"))} +
                                                        destination));
    }

private:
    // The folder is removed together with this object, so paths taken from it are good only while
    // the home lives.
    QTemporaryDir _dir;
};

// The pinned text the connection would make for a key, built from ssh-keygen's own fingerprint.
QString pinOf(const QString& algorithm, const QString& publicKeyFile) {
    // ssh-keygen -lf prints size, fingerprint, comment and type separated by spaces, and field 1
    // is the fingerprint. The pin holds the hex of that text, not of the digest: "SHA256:" becomes
    // 53:48:41:32:35:36:3a.
    const QByteArray keygen =
        SshdFixture::run(QStringLiteral("ssh-keygen"), {QStringLiteral("-lf"), publicKeyFile})
            .split(' ')
            .value(1);
    return algorithm + QLatin1Char(':') + QString::fromLatin1(keygen.toHex(':'));
}

// Compares with case, so "web" and "Web" are two candidates. The pointer leads into
// plan.candidates and holds as long as the plan is alive and unchanged; an unknown alias gives
// nullptr.
const SshImportCandidate* byAlias(const SshImportPlan& plan, const QString& alias) {
    for (const SshImportCandidate& candidate : plan.candidates)
        if (candidate.alias == alias)
            return &candidate;
    return nullptr;
}

// Pointer arithmetic on the candidates' storage: the pointer must come from byAlias() on the same
// plan and must not be null. The second candidate gives 1.
int indexOf(const SshImportPlan& plan, const SshImportCandidate* candidate) {
    return int(candidate - plan.candidates.data());
}

// Gives each test an empty store in one temporary folder and an ssh home in another. Members are
// built in the order written, which matters because the keychain needs the folder and the store
// needs both.
class SshConfigImportTest : public ::testing::Test {
protected:
    // The store is initialised before a test body reads or saves hosts in it.
    void SetUp() override { await(store.init()); }

    QTemporaryDir dir;
    FileKeychain keychain{dir.path()};
    AppStore store{keychain, dir.path()};
    SshConfigHome home;
};

} // namespace

// The expected addresses, ports and users are asked of ssh -G for the same files, so the test
// follows the rules of the installed ssh instead of restating them.
TEST_F(SshConfigImportTest, HostsAreWhatSshResolvesWithIncludesWildcardsJumpsAndKeys) {
    const QByteArray webKey = home.keygen(QStringLiteral("id_web"), QStringLiteral("ed25519"));
    // The only key here with a passphrase; it is what makes the candidate "enc" report an
    // encrypted key.
    home.keygen(QStringLiteral("id_enc"), QStringLiteral("ed25519"), QStringLiteral("open sesame"));
    const QByteArray bastionEd = home.keygen(QStringLiteral("bastion_ed"), QStringLiteral("ed25519"));
    const QByteArray bastionRsa = home.keygen(QStringLiteral("bastion_rsa"), QStringLiteral("rsa"));
    const QByteArray webHostKey = home.keygen(QStringLiteral("web_host"), QStringLiteral("ecdsa"));

    // ssh keeps the first value it finds for a setting, so "Host *" at the end fills only what
    // earlier blocks left open: web stays with deploy while db gets fallback. IdentityFile is the
    // exception, its values add up, which lets web list a missing key before the real one.
    home.write(QStringLiteral("config"), "Include $D/conf.d/*.conf\n"
                                         "Host web\n"
                                         "  HostName web.internal\n"
                                         "  User deploy\n"
                                         "  Port 2222\n"
                                         "  IdentityFile $D/no_such_key\n"
                                         "  IdentityFile $D/id_web\n"
                                         "Host bastion\n"
                                         "  HostName bastion.example\n"
                                         "  User jump\n"
                                         "  IdentityFile $D/id_web\n"
                                         "Host db\n"
                                         "  HostName 10.0.0.7\n"
                                         "  ProxyJump bastion\n"
                                         "Host deep\n"
                                         "  HostName deep.internal\n"
                                         "  ProxyJump bastion,ops@gate.example:2200\n"
                                         "Host enc\n"
                                         "  HostName enc.example\n"
                                         "  IdentityFile $D/id_enc\n"
                                         "Host *.corp !skip.corp\n"
                                         "  User corpuser\n"
                                         "Host *\n"
                                         "  User fallback\n"
                                         "  UserKnownHostsFile $D/known_hosts\n");
    // "Match host" compares the name after HostName was applied, so inc.example matches when the
    // alias "included" is asked for. The Include stands first in the main file, so this User is
    // found before the one under "Host *".
    home.write(QStringLiteral("conf.d/10-included.conf"), "Host included\n"
                                                          "  HostName inc.example\n"
                                                          "  Port 2201\n"
                                                          "Match host inc.example\n"
                                                          "  User matched\n");
    // The name does not end in .conf, so the Include pattern passes over it and its host must not
    // turn up in the plan.
    home.write(QStringLiteral("conf.d/ignored.txt"), "Host notincluded\n");
    // known_hosts: web's ECDSA key in plain form under [host]:port; bastion's two keys hashed by ssh-keygen
    // -H.
    home.write(QStringLiteral("known_hosts"), "[web.internal]:2222 " + webHostKey +
                                                  "\n"
                                                  "bastion.example " +
                                                  bastionRsa +
                                                  "\n"
                                                  "bastion.example " +
                                                  bastionEd +
                                                  "\n"
                                                  "other.example " +
                                                  webKey + "\n");
    SshdFixture::run(QStringLiteral("ssh-keygen"),
                     {QStringLiteral("-H"), QStringLiteral("-f"), home.ssh(QStringLiteral("known_hosts"))});
    // Makes sure that the hashing took place; otherwise the check of bastion's pin could succeed
    // by a plain comparison of names.
    ASSERT_FALSE(readFile(home.ssh(QStringLiteral("known_hosts"))).contains("bastion.example"));

    const SshImportPlan plan = await(SshConfigImport::read(home.source(), store.hosts));
    EXPECT_TRUE(plan.problems.isEmpty()) << plan.problems.join(QLatin1Char('\n')).toStdString();

    // Every alias is what ssh -G says, hop hosts included.
    const QStringList aliases = list({"included", "web", "bastion", "db", "deep", "enc"});
    for (const QString& alias : aliases) {
        SCOPED_TRACE(alias.toStdString());
        const SshImportCandidate* candidate = byAlias(plan, alias);
        // ASSERT leaves the test here, before the null pointer would be used below.
        ASSERT_NE(candidate, nullptr);
        const sshconfig::ResolvedSshConfig ssh = home.sshG({alias});
        EXPECT_EQ(candidate->host.name, alias);
        EXPECT_EQ(candidate->host.host, ssh.hostName);
        EXPECT_EQ(candidate->host.port, ssh.port);
        EXPECT_EQ(candidate->host.username, ssh.user);
        // False for bastion too, although db and deep jump through it: it has a Host block of its
        // own.
        EXPECT_FALSE(candidate->forJump);
    }
    // This host has no Host block. It is a candidate only because deep's ProxyJump names it, and
    // its alias is the whole text of that hop.
    const SshImportCandidate* gate = byAlias(plan, QStringLiteral("ops@gate.example:2200"));
    ASSERT_NE(gate, nullptr);
    // The user and port come from the hop's text and not from a block, so ssh has to be given them
    // as options to resolve the same destination.
    const sshconfig::ResolvedSshConfig gateSsh =
        home.sshG({QStringLiteral("-l"), QStringLiteral("ops"), QStringLiteral("-p"), QStringLiteral("2200"),
                   QStringLiteral("gate.example")});
    EXPECT_TRUE(gate->forJump);
    // The name to be saved leaves out the user and port that the alias carries.
    EXPECT_EQ(gate->host.name, QStringLiteral("gate.example"));
    EXPECT_EQ(gate->host.host, gateSsh.hostName);
    EXPECT_EQ(gate->host.username, QStringLiteral("ops"));
    EXPECT_EQ(gate->host.port, 2200);
    // Included file, Match block and the wildcard default as ssh applied them; nothing else was added.
    EXPECT_EQ(byAlias(plan, QStringLiteral("included"))->host.username, QStringLiteral("matched"));
    EXPECT_EQ(byAlias(plan, QStringLiteral("included"))->host.port, 2201);
    // db sets no User of its own, so the value under "Host *" applies.
    EXPECT_EQ(byAlias(plan, QStringLiteral("db"))->host.username, QStringLiteral("fallback"));
    // Six aliases and the gate hop make seven. The patterns "*.corp" and "*" are no hosts to
    // connect to and give no candidates.
    EXPECT_EQ(plan.candidates.size(), std::size_t(7));

    // Keys: the first identity file that exists; none gives password authentication without a password.
    const SshImportCandidate* web = byAlias(plan, QStringLiteral("web"));
    // The configuration lists no_such_key first, so this path shows that a missing file is passed
    // over.
    EXPECT_EQ(web->keyPath, home.ssh(QStringLiteral("id_web")));
    EXPECT_EQ(web->host.authType, AuthType::publicKey);
    EXPECT_EQ(web->host.privateKey, QString::fromUtf8(readFile(home.ssh(QStringLiteral("id_web")))));
    EXPECT_FALSE(web->keyEncrypted);
    const SshImportCandidate* db = byAlias(plan, QStringLiteral("db"));
    // db names no IdentityFile, and the keys generated in this home have none of the names ssh
    // tries by default.
    EXPECT_EQ(db->host.authType, AuthType::password);
    EXPECT_FALSE(db->host.password.has_value());
    EXPECT_FALSE(db->host.privateKey.has_value());
    EXPECT_TRUE(byAlias(plan, QStringLiteral("enc"))->keyEncrypted);

    // Jumps: db through bastion; deep through gate, gate through bastion (connected in that order).
    const SshImportCandidate* bastion = byAlias(plan, QStringLiteral("bastion"));
    EXPECT_FALSE(bastion->jump.has_value());
    // jump is a position in plan.candidates, since hosts that are not saved yet have no stored
    // entry to point at.
    EXPECT_EQ(db->jump, indexOf(plan, bastion));
    EXPECT_EQ(byAlias(plan, QStringLiteral("deep"))->jump, indexOf(plan, gate));
    EXPECT_EQ(gate->jump, indexOf(plan, bastion));

    // Pins: plain [host]:port entry, hashed entries (ed25519 preferred over RSA), none for the rest.
    EXPECT_EQ(web->host.hostKeyFingerprint,
              pinOf(QStringLiteral("ecdsa-sha2-nistp256"), home.ssh(QStringLiteral("web_host.pub"))));
    // known_hosts lists bastion's RSA key before the ed25519 one, so this result cannot come from
    // taking the first matching line.
    EXPECT_EQ(bastion->host.hostKeyFingerprint,
              pinOf(QStringLiteral("ssh-ed25519"), home.ssh(QStringLiteral("bastion_ed.pub"))));
    // No known_hosts line names the address of db or of gate. The line for other.example matches
    // no candidate and gives no pin either.
    EXPECT_FALSE(db->host.hostKeyFingerprint.has_value());
    EXPECT_FALSE(gate->host.hostKeyFingerprint.has_value());
}

TEST_F(SshConfigImportTest, AddingGivesUniqueNamesLinksJumpHostsAndChecksPassphrases) {
    home.keygen(QStringLiteral("id_enc"), QStringLiteral("ed25519"), QStringLiteral("open sesame"));
    // Covers three things at once: two aliases that differ only in case, a jump between two
    // candidates, and a key that needs a passphrase.
    home.write(QStringLiteral("config"),
               "Host web\n  HostName web.internal\n  User deploy\n"
               "Host bastion\n  HostName bastion.example\n  User jump\n"
               "Host db\n  HostName db.internal\n  User dba\n  ProxyJump bastion\n  IdentityFile $D/id_enc\n"
               "Host Web\n  HostName other.internal\n  User x\n");
    // Same address and user as the alias "web", but its name is written in capitals.
    Host saved;
    saved.name = QStringLiteral("WEB");
    saved.host = QStringLiteral("web.internal");
    saved.username = QStringLiteral("deploy");
    await(store.upsertHost(saved));

    const SshImportPlan plan = await(SshConfigImport::read(home.source(), store.hosts));
    ASSERT_EQ(plan.candidates.size(), std::size_t(4));
    // A saved host is recognised by where it leads, not by its name: "Web" also equals "WEB" apart
    // from case, but it leads to other.internal and so counts as new.
    EXPECT_EQ(byAlias(plan, QStringLiteral("web"))->savedAs, QStringLiteral("WEB"));
    EXPECT_TRUE(byAlias(plan, QStringLiteral("Web"))->savedAs.isEmpty());

    // Ticking db ticks its jump host; unticking bastion unticks db.
    const int db = indexOf(plan, byAlias(plan, QStringLiteral("db")));
    const int bastion = indexOf(plan, byAlias(plan, QStringLiteral("bastion")));
    // One flag per candidate, in the order of plan.candidates; names() and add() take the same
    // form.
    std::vector<bool> selected(plan.candidates.size(), false);
    selected[std::size_t(db)] = true;
    selected = SshConfigImport::withJumpHosts(plan, selected);
    EXPECT_TRUE(selected[std::size_t(bastion)]);
    EXPECT_FALSE(SshConfigImport::withoutDependents(plan, selected, bastion)[std::size_t(db)]);

    std::vector<bool> all(plan.candidates.size(), true);
    // Names are compared without case. "WEB" is already saved, so web becomes "web (2)"; Web then
    // finds both the plain name and number 2 taken and becomes "Web (3)".
    EXPECT_EQ(SshConfigImport::names(plan, all, store), list({"web (2)", "bastion", "db", "Web (3)"}));

    struct Case {
        const char* name;
        // Keyed by the path of the private key file, not by alias.
        QMap<QString, QString> passphrases;
        const char* error;
    };
    const QString keyPath = home.ssh(QStringLiteral("id_enc"));
    const Case cases[] = {
        {"missing", {}, "Enter the passphrase of "},
        {"wrong", {{keyPath, QStringLiteral("closed")}}, "is wrong"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only Error is caught, so an exception of another type still fails the test. ADD_FAILURE
        // covers the case that nothing is thrown.
        try {
            await(SshConfigImport::add(store, plan, all, c.passphrases));
            ADD_FAILURE() << "added with a bad passphrase";
        } catch (const Error& error) {
            EXPECT_TRUE(error.message().contains(QString::fromLatin1(c.error)))
                << error.message().toStdString();
            EXPECT_TRUE(error.message().contains(keyPath));
        }
        // Still just the host saved at the start: web, bastion and Web need no passphrase, yet
        // they are not added when db's key cannot be opened.
        EXPECT_EQ(store.hosts.size(), std::size_t(1));
    }

    // A save that fails (a full disk), then the same import again: each host is there once.
    store.setFileOpener([](const QString& p) -> std::unique_ptr<QFile> {
        // Only the file with this ending gets the failing device; other files the store opens stay
        // ordinary ones.
        if (p.endsWith(QLatin1String("vault.bin.tmp")))
            return std::make_unique<FullDiskFile>(p, 100);
        return std::make_unique<QFile>(p);
    });
    EXPECT_THROW(await(SshConfigImport::add(store, plan, all, {{keyPath, QStringLiteral("open sesame")}})),
                 Error);
    // Puts ordinary files back before the second attempt, which reuses the same plan and
    // selection.
    store.setFileOpener([](const QString& p) { return std::make_unique<QFile>(p); });
    const int added =
        await(SshConfigImport::add(store, plan, all, {{keyPath, QStringLiteral("open sesame")}}));
    EXPECT_EQ(added, 4);
    ASSERT_EQ(store.hosts.size(), std::size_t(5));
    // A set drops duplicates, so five entries mean that no two hosts share an id, neither among
    // the new ones nor with the one saved before.
    QSet<QString> ids;
    for (const Host& host : store.hosts)
        ids.insert(host.id);
    EXPECT_EQ(ids.size(), 5);
    EXPECT_EQ(store.hostByNameOrId(QStringLiteral("web (2)"))->host, QStringLiteral("web.internal"));
    const Host* dbHost = store.hostByNameOrId(QStringLiteral("db"));
    const Host* bastionHost = store.hostByNameOrId(QStringLiteral("bastion"));
    ASSERT_TRUE(dbHost && bastionHost);
    // The plan's index has become the id of the stored jump host.
    EXPECT_EQ(dbHost->jumpHostId, bastionHost->id);
    EXPECT_EQ(dbHost->privateKeyPassphrase, QStringLiteral("open sesame"));
    EXPECT_EQ(store.hostByNameOrId(QStringLiteral("Web (3)"))->host, QStringLiteral("other.internal"));

    // A second import finds the hosts saved: a jump through a saved host points at it.
    const SshImportPlan again = await(SshConfigImport::read(home.source(), store.hosts));
    const SshImportCandidate* dbAgain = byAlias(again, QStringLiteral("db"));
    ASSERT_NE(dbAgain, nullptr);
    // bastion is saved by now, so the link is given as its stored id and the index into the plan
    // stays empty. On the first reading it was the other way round.
    EXPECT_EQ(dbAgain->host.jumpHostId, bastionHost->id);
    EXPECT_FALSE(dbAgain->jump.has_value());
    EXPECT_EQ(dbAgain->savedAs, QStringLiteral("db"));
}

TEST_F(SshConfigImportTest, LoopingJumpsAndBrokenAliasesAreListedAsProblems) {
    // a and b jump through each other, and "%z" is a token ssh does not know in HostName, so ssh
    // -G fails for badname. The hops h1 to h4 have no blocks of their own.
    home.write(QStringLiteral("config"), "Host a\n  ProxyJump b\nHost b\n  ProxyJump a\n"
                                         "Host badname\n  HostName x%z\n"
                                         "Host fine\n  HostName fine.example\n"
                                         "Host far\n  HostName far.example\n  ProxyJump h1,h2,h3,h4\n");
    const SshImportPlan plan = await(SshConfigImport::read(home.source(), store.hosts));
    // fine, far and the four hops. a, b and badname appear among the problems instead of the
    // candidates, which is why fine, third in the file after them, is at index 0.
    ASSERT_EQ(plan.candidates.size(), std::size_t(6));
    EXPECT_EQ(plan.candidates[0].alias, QStringLiteral("fine"));
    EXPECT_TRUE(plan.candidates[0].note.isEmpty());
    // A chain longer than a connection follows is imported with a note; shorter ones are not noted.
    const SshImportCandidate* far = byAlias(plan, QStringLiteral("far"));
    ASSERT_NE(far, nullptr);
    EXPECT_EQ(far->note, QStringLiteral("Reached through 4 jump hosts; connections go through at most 3"));
    // h4 itself is reached through h1, h2 and h3, exactly the three hops allowed; far adds h4 to
    // them and has four.
    EXPECT_TRUE(byAlias(plan, QStringLiteral("h4"))->note.isEmpty());
    // One each for a, b and badname. ASSERT guards the indexing below.
    ASSERT_EQ(plan.problems.size(), 3) << plan.problems.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(plan.problems[0].startsWith(QStringLiteral("a: The ProxyJump chain of a loops")));
    EXPECT_TRUE(plan.problems[2].startsWith(QStringLiteral("badname: ssh -G badname failed: ")));

    SshConfigSource missing = home.source();
    // A program that cannot be started fails the whole reading with an Error, unlike one bad
    // alias, which costs only its own entry.
    missing.sshProgram = home.ssh(QStringLiteral("no-ssh-here"));
    EXPECT_THROW(await(SshConfigImport::read(missing, store.hosts)), Error);
}

// The pin taken from a hashed known_hosts entry is the one the connection meets, for every key type the
// server may have; the imported encrypted key logs in.
class SshConfigImportSshdTest : public SshTest {};

TEST_F(SshConfigImportSshdTest, ImportedHostConnectsWithItsPinAndKey) {
    SshConfigHome home;
    struct Case {
        const char* name;
        QStringList serverKeys;
        // The text the pin has to begin with. For RSA it is the signature algorithm rsa-sha2-512,
        // not the key type ssh-rsa that stands in known_hosts.
        const char* algorithm;
        QStringList knownKeys; // what known_hosts holds; empty: every key of the server
    };
    const Case cases[] = {
        {"all three", list({"rsa", "ecdsa", "ed25519"}), "ssh-ed25519", {}},
        {"ecdsa", list({"ecdsa"}), "ecdsa-sha2-nistp256", {}},
        {"rsa", list({"rsa"}), "rsa-sha2-512", {}},
        // The server prefers its ed25519 key, but only the ECDSA one is known.
        {"ed25519 and ecdsa, ecdsa known", list({"ed25519", "ecdsa"}), "ecdsa-sha2-nistp256",
         list({"ecdsa"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own server with its own port, so known_hosts and the configuration are
        // written anew inside the loop.
        SshdFixture server(c.serverKeys);
        writeFile(home.ssh(QStringLiteral("id_client")),
                  server.clientKey(QStringLiteral("ed25519-pass")).toUtf8());
        // OpenSSH wants private key files closed to other users.
        QFile::setPermissions(home.ssh(QStringLiteral("id_client")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QByteArray knownHosts;
        // An entry for a port other than 22 is written as [address]:port. Leaving out the server's
        // ed25519 key in the last case makes the import settle on ECDSA, and the connection has to
        // ask for that key as well.
        for (const QString& type : c.knownKeys.isEmpty() ? c.serverKeys : c.knownKeys)
            knownHosts += "[127.0.0.1]:" + QByteArray::number(server.port()) + ' ' +
                          readFile(server.hostKeyPub(type)).trimmed() + '\n';
        home.write(QStringLiteral("known_hosts"), knownHosts);
        SshdFixture::run(QStringLiteral("ssh-keygen"), {QStringLiteral("-H"), QStringLiteral("-f"),
                                                        home.ssh(QStringLiteral("known_hosts"))});
        home.write(QStringLiteral("config"), "Host lab\n  HostName 127.0.0.1\n  Port " +
                                                 QByteArray::number(server.port()) + "\n  User " +
                                                 SshdFixture::user +
                                                 "\n  IdentityFile $D/id_client\n"
                                                 "  UserKnownHostsFile $D/known_hosts\n");

        // Walks a copy, because deleteHost changes store.hosts while the loop runs. An empty store
        // makes the imported host the one at index 0.
        for (const Host& host : std::vector<Host>(store.hosts))
            await(store.deleteHost(host.id));
        const SshImportPlan plan = await(SshConfigImport::read(home.source(), store.hosts));
        ASSERT_EQ(plan.candidates.size(), std::size_t(1));
        // Must hold before the pin is dereferenced below.
        ASSERT_TRUE(plan.candidates[0].host.hostKeyFingerprint.has_value());
        EXPECT_TRUE(plan.candidates[0].host.hostKeyFingerprint->startsWith(QString::fromLatin1(c.algorithm) +
                                                                           QLatin1Char(':')));
        await(SshConfigImport::add(
            store, plan, {true},
            {{home.ssh(QStringLiteral("id_client")), QString::fromLatin1(SshdFixture::keyPassphrase)}}));
        // A copy, so the pin as imported can be compared with the stored one after the connection.
        const Host imported = store.hosts.at(0);

        SshPool pool{store};
        // An empty text means that the connection succeeded.
        EXPECT_EQ(connectError(pool, imported.id), QString());
        // Connecting met the key that was imported and left the pin as it was, so the pin was not
        // learnt anew.
        EXPECT_EQ(store.hostById(imported.id)->hostKeyFingerprint, imported.hostKeyFingerprint);
        EXPECT_EQ(await(pool.exec(imported.id, QStringLiteral("whoami"))).stdout,
                  QString::fromLatin1(SshdFixture::user) + QLatin1Char('\n'));
    }
}

TEST_F(SshConfigImportSshdTest, TheCertificateOfTheKeyComesAlongAndSignsIn) {
    // The server trusts a user CA; the client's key is in no authorized_keys file, only certified.
    SshConfigHome home;
    home.keygen(QStringLiteral("user_ca"), QStringLiteral("ed25519"));
    home.keygen(QStringLiteral("id_cert"), QStringLiteral("ed25519"));
    // Signs id_cert.pub with the CA key and writes id_cert-cert.pub beside it. -n lists the login
    // names the certificate is good for, so it has to hold the user the test signs in as; -I is
    // only a label.
    SshdFixture::run(QStringLiteral("ssh-keygen"),
                     {QStringLiteral("-q"), QStringLiteral("-s"), home.ssh(QStringLiteral("user_ca")),
                      QStringLiteral("-I"), QStringLiteral("lane-user"), QStringLiteral("-n"),
                      QString::fromLatin1(SshdFixture::user), home.ssh(QStringLiteral("id_cert.pub"))});
    // The CA's public key exists before the server starts with a setting that names it. Allowing
    // public keys alone means that no password can stand in for the certificate.
    SshdFixture server{{QStringLiteral("ed25519")},
                       {QStringLiteral("TrustedUserCAKeys ") + home.ssh(QStringLiteral("user_ca.pub")),
                        QStringLiteral("AuthenticationMethods publickey")}};
    // Read before the loop, because the second case deletes this file.
    const QByteArray certificate = readFile(home.ssh(QStringLiteral("id_cert-cert.pub"))).trimmed();
    // The name does not follow from id_cert, so this copy is found only through CertificateFile.
    home.write(QStringLiteral("elsewhere-cert.pub"), certificate + '\n');
    const QByteArray destination = "  HostName 127.0.0.1\n  Port " + QByteArray::number(server.port()) +
                                   "\n  User " + SshdFixture::user + "\n  IdentityFile $D/id_cert\n";
    struct Case {
        const char* name;
        QByteArray config;
        bool moveBeside; // the "-cert.pub" file beside the key stays only for the first case
    };
    const Case cases[] = {
        {"beside the key", "Host lab\n" + destination, false},
        {"CertificateFile", "Host lab\n" + destination + "  CertificateFile $D/elsewhere-cert.pub\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is not put back, so the case that needs it beside the key has to come first.
        if (c.moveBeside)
            QFile::remove(home.ssh(QStringLiteral("id_cert-cert.pub")));
        home.write(QStringLiteral("config"), c.config);
        for (const Host& host : std::vector<Host>(store.hosts))
            await(store.deleteHost(host.id));
        const SshImportPlan plan = await(SshConfigImport::read(home.source(), store.hosts));
        ASSERT_EQ(plan.candidates.size(), std::size_t(1));
        // Both ways of finding the certificate must give the same text.
        EXPECT_EQ(plan.candidates[0].host.certificate, QString::fromUtf8(certificate));
        // No passphrases are needed: id_cert was generated without one.
        await(SshConfigImport::add(store, plan, {true}, {}));
        const Host imported = store.hosts.at(0);
        SshPool pool{store};
        // The command runs only after a login, and the login rests on the certificate.
        EXPECT_EQ(await(pool.exec(imported.id, QStringLiteral("whoami"))).stdout,
                  QString::fromLatin1(SshdFixture::user) + QLatin1Char('\n'));
    }
}
