#include "error.h"
#include "sshconfig/identity_key.h"
#include "sshconfig/known_hosts.h"
#include "sshconfig/resolved_ssh_config.h"
#include "sshconfig/ssh_config_file.h"
#include "support/test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace brisklane;
using namespace brisklane::sshconfig;
using namespace brisklane::test;

namespace {

QStringList list(std::initializer_list<const char*> words) {
    QStringList out;
    for (const char* word : words)
        out.append(QString::fromUtf8(word));
    return out;
}

JumpHop hop(const char* user, const char* host, std::optional<int> port) {
    return {QString::fromUtf8(user), QString::fromUtf8(host), port};
}

} // namespace

TEST(SshConfigFile, SplitsLinesAsSshDoes) {
    struct Case {
        const char* line;
        QStringList words;
    };
    const Case cases[] = {
        {"Host web db", list({"Host", "web", "db"})},
        {"  HostName=web.example", list({"HostName", "web.example"})},
        {"Port = 2222", list({"Port", "2222"})},
        {"\tHost \"two words\" other # a comment", list({"Host", "two words", "other"})},
        {"# only a comment", {}},
        {"   ", {}},
        {"IdentityFile ~/.ssh/id_a#b", list({"IdentityFile", "~/.ssh/id_a#b"})},
        {"Host a=b", list({"Host", "a=b"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(splitConfigLine(QString::fromLatin1(c.line)), c.words);
    }
}

TEST(SshConfigFile, ListsPlainAliasesThroughRelativeAndGlobbedIncludes) {
    QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral(".ssh/conf.d"));
    writeFile(home.path() + QStringLiteral("/.ssh/config"), "Host first *.wild !neg second\n"
                                                            "  HostName one\n"
                                                            "include conf.d/*.conf\n"
                                                            "Host=third first\n"
                                                            "Match host x\n"
                                                            "Include ~/.ssh/loop\n");
    writeFile(home.path() + QStringLiteral("/.ssh/conf.d/b.conf"), "Host from-b\n");
    writeFile(home.path() + QStringLiteral("/.ssh/conf.d/a.conf"), "Host from-a ?ingle\n");
    writeFile(home.path() + QStringLiteral("/.ssh/conf.d/c.other"), "Host not-included\n");
    // A file that includes itself stops at the depth limit instead of recursing for ever.
    writeFile(home.path() + QStringLiteral("/.ssh/loop"), "Host looped\nInclude ~/.ssh/loop\n");

    const QStringList aliases =
        hostAliases(home.path() + QStringLiteral("/.ssh/config"), home.path(), ConfigScope::user);
    EXPECT_EQ(aliases, list({"first", "second", "from-a", "from-b", "third", "looped"}));
    EXPECT_TRUE(
        hostAliases(home.path() + QStringLiteral("/missing"), home.path(), ConfigScope::user).isEmpty());
    EXPECT_EQ(includedFiles(QStringLiteral("x.conf"), home.path(), ConfigScope::system),
              QStringList{QStringLiteral("/etc/ssh/x.conf")});
}

// Two Include lines that both match the file itself would read it twice per level, 2^16 times at the depth
// limit: every file is read once.
TEST(SshConfigFile, AFileIsReadOnceHoweverOftenItIsIncluded) {
    QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral(".ssh"));
    const QString config = home.path() + QStringLiteral("/.ssh/config");
    writeFile(config, "Host self\nInclude ~/.ssh/config\nInclude config*\nInclude ~/.ssh/other\n");
    writeFile(home.path() + QStringLiteral("/.ssh/other"), "Host other\nInclude config\nInclude other\n");
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(hostAliases(config, home.path(), ConfigScope::user), list({"self", "other"}));
    EXPECT_LT(clock.elapsed(), 2000) << "read over and over";
}

TEST(SshConfigFile, ParsesProxyJumpHops) {
    struct Case {
        const char* value;
        std::vector<JumpHop> hops;
    };
    const Case cases[] = {
        {"none", {}},
        {"", {}},
        {"bastion", {hop("", "bastion", std::nullopt)}},
        {"ops@gate.example:2200", {hop("ops", "gate.example", 2200)}},
        {"ssh://ops@gate:2201", {hop("ops", "gate", 2201)}},
        {"[::1]:2202,a@b", {hop("", "::1", 2202), hop("a", "b", std::nullopt)}},
        {"fe80::1", {hop("", "fe80::1", std::nullopt)}},
        {"first, me@x@second:22", {hop("", "first", std::nullopt), hop("me@x", "second", 22)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(parseProxyJump(QString::fromLatin1(c.value)), c.hops);
    }
    for (const char* bad : {"user@", "gate:0", "gate:http", "[::1", "a,,b"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parseProxyJump(QString::fromLatin1(bad)), Error);
    }
}

TEST(SshConfigFile, ExpandsIdentityFileTokens) {
    ResolvedSshConfig config;
    config.hostName = QStringLiteral("web.example");
    config.user = QStringLiteral("deploy");
    config.port = 2222;
    struct Case {
        const char* path;
        const char* expanded;
    };
    const Case cases[] = {
        {"~/.ssh/id_ed25519", "/home/me/.ssh/id_ed25519"},
        {"%d/.ssh/%r@%h_%p", "/home/me/.ssh/deploy@web.example_2222"},
        {"/keys/%n-%u-100%%", "/keys/web-me-100%"},
        {"/keys/%C", "/keys/%C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(expandIdentityPath(QString::fromLatin1(c.path), QStringLiteral("/home/me"),
                                     QStringLiteral("web"), config, QStringLiteral("me")),
                  QString::fromLatin1(c.expanded));
    }
}

TEST(SshConfigFile, ReadsResolvedOptions) {
    const QByteArray output = "user deploy\nhostname web.example\nport 2222\nidentityfile ~/.ssh/a\n"
                              "identityfile /k/b\nproxyjump bastion,x\nproxycommand none\n"
                              "userknownhostsfile /u/known_hosts /u/known_hosts2\n"
                              "globalknownhostsfile /etc/ssh/ssh_known_hosts\n";
    const ResolvedSshConfig config = ResolvedSshConfig::parse(output);
    EXPECT_EQ(config.hostName, QStringLiteral("web.example"));
    EXPECT_EQ(config.user, QStringLiteral("deploy"));
    EXPECT_EQ(config.port, 2222);
    EXPECT_EQ(config.identityFiles, list({"~/.ssh/a", "/k/b"}));
    EXPECT_EQ(config.proxyJump, QStringLiteral("bastion,x"));
    EXPECT_TRUE(config.proxyCommand.isEmpty());
    EXPECT_EQ(config.knownHostsFiles,
              list({"/u/known_hosts", "/u/known_hosts2", "/etc/ssh/ssh_known_hosts"}));
    EXPECT_THROW(ResolvedSshConfig::parse("port 22\n"), Error);
}

TEST(SshConfigFile, MatchesKnownHostsFieldsOfEveryForm) {
    struct Case {
        const char* field;
        const char* name;
        bool matches;
    };
    const Case cases[] = {
        {"web.example,10.0.0.5", "10.0.0.5", true},
        {"Web.Example", "web.example", true},
        {"[web.example]:2222", "[web.example]:2222", true},
        {"[web.example]:2222", "web.example", false},
        {"*.example,!db.example", "web.example", true},
        {"*.example,!db.example", "db.example", false},
        {"h?st", "host", true},
        {"|1|bad", "host", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(knownHostsFieldMatches(QString::fromLatin1(c.field), QString::fromLatin1(c.name)),
                  c.matches);
    }
    EXPECT_EQ(knownHostsName(QStringLiteral("Web.Example"), 22), QStringLiteral("web.example"));
    EXPECT_EQ(knownHostsName(QStringLiteral("web"), 2222), QStringLiteral("[web]:2222"));
}

TEST(SshConfigFile, TellsEncryptedKeysFromTheTextAlone) {
    struct Case {
        const char* name;
        QString text;
        bool encrypted;
    };
    const QString rsaPemEncrypted =
        QStringLiteral("-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n"
                       "DEK-Info: AES-128-CBC,00\n\nAAAA\n-----END RSA PRIVATE KEY-----\n");
    const Case cases[] = {
        {"pkcs8 encrypted", QStringLiteral("-----BEGIN ENCRYPTED PRIVATE KEY-----\nAAAA\n"), true},
        {"pem encrypted", rsaPemEncrypted, true},
        {"pem plain",
         QStringLiteral("-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n"), false},
        {"openssh garbage",
         QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----\n!!\n-----END OPENSSH PRIVATE KEY-----"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isEncryptedPrivateKey(c.text), c.encrypted);
    }
}
