// The update service against two local stand-ins: the vendor's API (plain HTTP, our own server) and an
// installer host under the trusted domain that serves TLS with a certificate made for this test run. The
// installer host's name is resolved to 127.0.0.1 by the service's injected resolver; the certificate is
// checked against that name.
#include "net/http_server.h"
#include "support/test_support.h"
#include "support/tls_file_server.h"
#include "update/update_service.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace brisklane;
using namespace std::chrono_literals;
using brisklane::test::await;
using brisklane::test::TestCertificate;
using brisklane::test::TlsFileServer;

namespace {

// Both names end in .test, a top-level domain reserved for testing. The installer host has to stay
// a subdomain of the trusted domain, because the resolver in service() answers for that domain and
// its subdomains alone.
const QString domain = QStringLiteral("brisklane.test");
const QString installerHost = QStringLiteral("dl.brisklane.test");

// The vendor's API: answers /v1/app/latest with the manifest the test sets.
class VendorApi {
public:
    // The second handler reads status and manifest when a request arrives, so a test can change
    // them between two checks without a new server. It captures this, which ties the object to its
    // address. Port 0 lets the system pick a free port, and listen() returns a value on failure,
    // so an empty result is what the constructor expects.
    VendorApi()
        : _server([](const HttpRequest&) { return std::nullopt; },
                  [this](HttpRequest request) -> QCoro::Task<HttpResponse> {
                      // Counted before the path check: a request for /bait still gets the 404
                      // below, but it leaves a trace that a test can assert on.
                      if (request.path == "/bait")
                          ++baitHits;
                      if (request.path != "/v1/app/latest")
                          co_return HttpResponse::text(404, {});
                      // The target keeps the query string that path leaves out, so tests can check
                      // the parameters the service sends as well as the number of requests.
                      queries.append(request.target);
                      co_return HttpResponse{status, "application/json", manifest, {}};
                  }) {
        EXPECT_FALSE(_server.listen(QHostAddress::LocalHost, 0).has_value());
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:") + QString::number(_server.port()); }

    int status = 200;
    QByteArray manifest;
    QList<QByteArray> queries;
    int baitHits = 0; // requests that only a followed redirect can make

private:
    // Declared last so that it is destroyed first, while the fields its handler uses still exist.
    HttpServer _server;
};

// Returns 64 lower-case hex digits. A test that wants another spelling of the digest changes the
// case itself.
QByteArray sha256Hex(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

class UpdateServiceTest : public ::testing::Test {
protected:
    // The certificate has to exist before the TLS server that presents it. The installer is 300 *
    // 1024 + 3 = 307203 bytes. The updates directory is left uncreated here, so a test can let the
    // service make it or put something else in its place first.
    void SetUp() override {
        identity = TestCertificate::make(installerHost, work.path());
        files = std::make_unique<TlsFileServer>(identity);
        QDir().mkpath(exeDir());
        installer = QByteArray(300 * 1024, 'i') + "end";
    }

    QString exeDir() const { return work.filePath(QStringLiteral("bin")); }
    QString updatesDir() const { return work.filePath(QStringLiteral("updates")); }
    // Repeats the file name the service builds from the version, so the two must change together;
    // the installed-build test compares this path with installerFile().
    QString target(const char* version = "1.2.0") const {
        return QDir(updatesDir())
            .filePath(QStringLiteral("Brisklane-Setup-") + QLatin1String(version) + QStringLiteral(".exe"));
    }
    // The uninstaller next to the executable is what makes the service treat the build as
    // installed and download. Without it, a newer version is announced and nothing is fetched.
    // Tests call this before they create the service.
    void makeInstalled() { test::writeFile(QDir(exeDir()).filePath(QStringLiteral("unins000.exe")), "x"); }
    QString installerUrl(const char* path = "/setup.exe") const {
        return QStringLiteral("https://") + installerHost + QLatin1Char(':') +
               QString::number(files->serverPort()) + QLatin1String(path);
    }
    // The three values go in with one arg() call, which replaces all markers in a single pass, so
    // a percent sign inside a value is not expanded again. Nothing is escaped for JSON: a quote or
    // backslash in a value would break the manifest.
    void setManifest(const QString& version, const QString& installerAddress, const QByteArray& digest) {
        api.manifest =
            QStringLiteral(R"({"url":"https://brisklane.test/download","version":"%1","notes":"n",)"
                           R"("installer":"%2","sha256":"%3"})")
                .arg(version, installerAddress, QString::fromLatin1(digest))
                .toUtf8();
    }

    // Builds a fresh service on the fixture's current state, so a second call acts like a restart
    // of the app over the same updates directory. recordStarts is read here and has to be set
    // beforehand, while launcherWorks is read at each start and can change later. The callbacks
    // point into the fixture, so the service must not outlive it.
    std::unique_ptr<UpdateService> service() {
        UpdateService::Options o;
        o.apiBase = api.base();
        o.trustedDomain = domain;
        o.updatesDir = updatesDir();
        o.executableDir = exeDir();
        o.appVersion = QStringLiteral("1.1.0");
        if (recordStarts) {
            o.startInstaller = [this](const QString& program, bool relaunch) {
                launched.append(program + (relaunch ? QStringLiteral(" relaunch") : QString()));
                return launcherWorks;
            };
        }
        o.closeApp = [this] { ++closed; };
        o.resolve = [](const QString& host) -> std::optional<QHostAddress> {
            // The dot in front of the domain matters: without it a host such as xbrisklane.test
            // would also match the suffix.
            if (host == domain || host.endsWith(QLatin1Char('.') + domain))
                return QHostAddress(QHostAddress::LocalHost);
            return std::nullopt;
        };
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Replaces the list of authorities with the test's own certificate, which no system store
        // knows; the TLS handshake with the local server depends on it.
        tls.setCaCertificates({identity.certificate});
        o.tls = tls;
        // Short limits keep the stalled downloads quick: a body that stops arriving costs a test
        // about half a second.
        o.stallTimeout = 500ms;
        o.responseTimeout = 2s;
        auto made = std::make_unique<UpdateService>(o);
        // Takes one progress sample for each changed signal. The raw pointer is valid whenever the
        // slot runs, because the service itself is the sender. All services of a test append to
        // the same list, so a test that looks at one of several has to clear it first.
        QObject::connect(made.get(), &UpdateService::changed,
                         [this, s = made.get()] { progress.append(s->progress()); });
        return made;
    }

    // Declared first and so destroyed last: the directory is removed after the server and the
    // other members are gone.
    QTemporaryDir work;
    TestCertificate identity;
    std::unique_ptr<TlsFileServer> files;
    VendorApi api;
    QByteArray installer;
    QStringList launched;
    bool recordStarts = true; // false: the platform starts the installer
    bool launcherWorks = true;
    int closed = 0;
    QList<double> progress;
};

TEST(UpdateVersions, NewerAndTrusted) {
    const struct {
        const char* candidate;
        bool newer;
    } versions[] = {
        {"1.1.1", true},   {"1.2", true},       {"2.0.0", true},       {"1.1.0", false},
        {"1.0.9", false},  {"1.1", false},      {"1.1.0-beta", false}, {"1.1.0.5", false},
        {"v1.2.0", false}, {"1.1.1-rc1", true}, {"", false},           {"x.y.z", false},
    };
    for (const auto& v : versions)
        EXPECT_EQ(UpdateService::isNewerVersion(QLatin1String(v.candidate), QStringLiteral("1.1.0")), v.newer)
            << v.candidate;
    // With equal numbers the suffix decides: the release counts as newer than its own beta, so
    // somebody running the beta is offered the release.
    EXPECT_TRUE(UpdateService::isNewerVersion(QStringLiteral("1.1.0"), QStringLiteral("1.1.0-beta")));

    // Trust needs https and a host that is the domain or ends in a dot and the domain; the port
    // does not matter. In the address with an @, the part before it is user information and the
    // real host is evil.example, so a comparison of the text's beginning would be fooled.
    const struct {
        const char* url;
        bool trusted;
    } urls[] = {
        {"https://brisklane.test/download", true},
        {"https://dl.brisklane.test:8443/setup.exe", true},
        {"http://brisklane.test/download", false},
        {"https://evilbrisklane.test/x", false},
        {"https://brisklane.test.evil.example/x", false},
        {"https://brisklane.test@evil.example/x", false},
        {"ftp://brisklane.test/x", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto& u : urls)
        EXPECT_EQ(UpdateService::trustedUrl(QLatin1String(u.url), domain), u.trusted) << u.url;
}

// Most rejected manifests carry version 9.0.0, so the one defect named in the case, and not the
// version, has to be the reason they are ignored. The deep case nests 50000 arrays, which the
// parser has to turn down without running out of stack. No build is installed here, so the good
// manifest stops at available.
TEST_F(UpdateServiceTest, ManifestsThatAreIgnoredOrAnnounce) {
    const struct {
        const char* name;
        int status;
        QByteArray manifest;
        UpdateState state;
    } cases[] = {
        {"newer", 200, R"({"url":"https://brisklane.test/d","version":"1.2.0"})", UpdateState::available},
        {"not newer", 200, R"({"url":"https://brisklane.test/d","version":"1.1.0"})", UpdateState::none},
        {"plain http", 200, R"({"url":"http://brisklane.test/d","version":"9.0.0"})", UpdateState::none},
        {"look-alike host", 200, R"({"url":"https://xbrisklane.test/d","version":"9.0.0"})",
         UpdateState::none},
        {"no url", 200, R"({"version":"9.0.0"})", UpdateState::none},
        {"version a number", 200, R"({"url":"https://brisklane.test/d","version":9})", UpdateState::none},
        {"not JSON", 200, "<html>", UpdateState::none},
        {"an array", 200, R"(["https://brisklane.test/d"])", UpdateState::none},
        {"deep", 200, QByteArray(50000, '[') + QByteArray(50000, ']'), UpdateState::none},
        {"server error", 500, R"({"url":"https://brisklane.test/d","version":"9.0.0"})", UpdateState::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        api.status = c.status;
        api.manifest = c.manifest;
        // A new service for each case, since a version found earlier would be kept and hide the
        // result of the next manifest.
        auto updates = service();
        await(updates->check());
        EXPECT_EQ(updates->state(), c.state);
        EXPECT_FALSE(updates->checking());
    }
    EXPECT_EQ(api.queries.last(), "/v1/app/latest?platform=linux&version=1.1.0");
}

TEST_F(UpdateServiceTest, InstalledBuildDownloadsVerifiesAndRunsTheInstaller) {
    makeInstalled();
    // In pieces of 16 KiB the 307203 bytes take 19 pieces, each a little over 5 % of the whole,
    // which leaves room for several progress steps.
    files->answer("/setup.exe", {.body = installer, .pieceSize = 16 * 1024});
    setManifest(QStringLiteral("1.2.0"), installerUrl(),
                sha256Hex(installer).toUpper()); // case does not matter
    auto updates = service();
    await(updates->check());

    EXPECT_EQ(updates->state(), UpdateState::ready);
    EXPECT_EQ(updates->installerFile(), target());
    EXPECT_EQ(test::readFile(target()), installer);
    EXPECT_FALSE(QFile::exists(target() + QStringLiteral(".part")));
    // Progress rose in steps of at least 2 % and ended at 1.
    ASSERT_GE(progress.size(), 5);
    EXPECT_EQ(progress.last(), 1.0);
    // Starts at the step from sample 1 to sample 2 and stops before the last one, since the final
    // step to 1 covers whatever is left and may be smaller than 2 %. The 1e-9 allows for rounding
    // in the subtraction.
    for (qsizetype i = 2; i + 1 < progress.size(); ++i)
        EXPECT_GE(progress[i] - progress[i - 1], 0.02 - 1e-9) << i;

    // Once ready, checks do nothing.
    await(updates->check());
    EXPECT_EQ(api.queries.size(), 1);

    await(updates->installOnExit());
    await(updates->restartNow());
    // installOnExit() starts the installer without the relaunch flag, and restartNow() with it.
    // Only the second closes the app, hence one close for two starts.
    EXPECT_EQ(launched, (QStringList{target(), target() + QStringLiteral(" relaunch")}));
    EXPECT_EQ(closed, 1);
    launcherWorks = false;
    await(updates->restartNow());
    EXPECT_EQ(closed, 1); // an installer that does not start leaves the app running

    // The next start finds the verified installer and downloads nothing.
    auto again = service();
    await(again->check());
    EXPECT_EQ(again->state(), UpdateState::ready);
    EXPECT_EQ(files->requests("/setup.exe"), 1);
}

TEST_F(UpdateServiceTest, ThePlatformStartsTheInstallerWithTheSilentSwitches) {
    // A script stands in for the downloaded installer and records the arguments it was started with, one a
    // line.
    const QByteArray stub = "#!/bin/sh\nprintf '%s\\n' \"$@\" >\"$0.tmp\" && mv \"$0.tmp\" \"$0.args\"\n";
    QDir().mkpath(updatesDir());
    test::writeFile(target(), stub);
    QFile::setPermissions(target(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    makeInstalled();
    // The manifest announces the stub's own hash, so the service accepts the file already at the
    // target. No answer is set up for /setup.exe, so ready can only come from that file.
    setManifest(QStringLiteral("1.2.0"), installerUrl(), sha256Hex(stub));
    // Has to come before service(), which then leaves startInstaller unset and so keeps the
    // service's own way of starting a program.
    recordStarts = false;
    auto updates = service();
    await(updates->check());
    ASSERT_EQ(updates->state(), UpdateState::ready);

    const QString record = target() + QStringLiteral(".args");
    // Waits up to five seconds, because the started script runs on its own. Removing the record
    // afterwards makes the next call wait for a new start and not read the old one.
    const auto startedWith = [&record]() -> std::string {
        if (!QTest::qWaitFor([&record] { return QFile::exists(record); }, 5000))
            return "(not started)";
        const QByteArray arguments = test::readFile(record);
        QFile::remove(record);
        return arguments.toStdString();
    };
    await(updates->installOnExit());
    EXPECT_EQ(startedWith(), "/VERYSILENT\n/SUPPRESSMSGBOXES\n/NORESTART\n/SP-\n");
    EXPECT_EQ(closed, 0);
    await(updates->restartNow());
    EXPECT_EQ(startedWith(), "/VERYSILENT\n/SUPPRESSMSGBOXES\n/NORESTART\n/SP-\n/RELAUNCH=1\n");
    EXPECT_EQ(closed, 1);

    // An installer that cannot be started (here one that may not be run) leaves the app running.
    QFile::setPermissions(target(), QFile::ReadOwner | QFile::WriteOwner);
    await(updates->restartNow());
    EXPECT_EQ(closed, 1);
}

TEST_F(UpdateServiceTest, FailedDownloadsLeaveNothingAndStayAvailable) {
    makeInstalled();
    // The digest of the intact installer is announced in all cases, so the tampered file, one byte
    // longer, fails on its hash.
    const QByteArray digest = sha256Hex(installer);
    files->answer("/setup.exe", {.body = installer});
    files->answer("/no-length.exe", {.body = installer, .sendLength = false});
    files->answer("/tampered.exe", {.body = installer + "x"});
    // Sends 1000 of the announced 307203 bytes and then goes quiet, so it is the stall timeout
    // that ends this download.
    files->answer("/stall.exe",
                  {.body = installer.left(1000), .declaredLength = installer.size(), .stall = true});
    files->answer("/short.exe", {.body = installer, .declaredLength = 2'000'000'000});
    // Redirects to hosts that answer: the API stand-in over plain http, and the installer host by its
    // address.
    files->answer("/foreign.exe",
                  {.status = 302, .location = (api.base() + QStringLiteral("/bait")).toUtf8()});
    files->answer("/plain.exe",
                  {.status = 302,
                   .location = "http://127.0.0.1:" + QByteArray::number(files->serverPort()) + "/setup.exe"});
    files->answer("/missing.exe", {.status = 404, .body = "no"});

    // Each case has its own version and thereby its own target file. With a shared version, the
    // installer that the first case leaves behind would be found by the later ones and make them
    // ready.
    const struct {
        const char* name;
        const char* path;
        const char* version;
        bool ready;
    } cases[] = {
        {"no content length", "/no-length.exe", "1.2.0", true},
        {"digest mismatch", "/tampered.exe", "1.2.1", false},
        {"stalled body", "/stall.exe", "1.2.2", false},
        {"2 GB announced, short body", "/short.exe", "1.2.3", false},
        {"redirect to a foreign host", "/foreign.exe", "1.2.4", false},
        {"redirect to plain http", "/plain.exe", "1.2.5", false},
        {"not found", "/missing.exe", "1.2.6", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        progress.clear();
        setManifest(QLatin1String(c.version), installerUrl(c.path), digest);
        auto updates = service();
        await(updates->check());
        EXPECT_EQ(updates->state(), c.ready ? UpdateState::ready : UpdateState::available);
        EXPECT_EQ(QFile::exists(target(c.version)), c.ready);
        EXPECT_FALSE(QFile::exists(target(c.version) + QStringLiteral(".part")));
        if (c.ready) { // without a length, progress stays 0 until the installer is ready
            // The last sample is left out because it belongs to the ready state, where progress is
            // 1.
            EXPECT_TRUE(std::all_of(progress.begin(), progress.end() - 1, [](double p) { return p == 0; }));
        }
    }
    // No case above asks for /setup.exe directly, so a count other than 0 would come from a
    // redirect. The check has to stay ahead of the full-disk part, which does ask for that path.
    EXPECT_EQ(files->requests("/setup.exe"), 0); // no redirect was followed
    EXPECT_EQ(api.baitHits, 0);

    // A full disk fails the download cleanly: the part is a link to /dev/full here.
    setManifest(QStringLiteral("1.3.0"), installerUrl(), digest);
    QDir().mkpath(updatesDir());
    // Writes to /dev/full fail with "no space left on device", which gives the error of a full
    // disk without filling one.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), target("1.3.0") + QStringLiteral(".part")));
    auto updates = service();
    await(updates->check());
    EXPECT_EQ(updates->state(), UpdateState::available);
    // Asks about the link itself, because the device it points to exists whatever the service
    // does.
    EXPECT_FALSE(QFileInfo(target("1.3.0") + QStringLiteral(".part")).isSymLink());
    EXPECT_FALSE(QFile::exists(target("1.3.0")));
}

TEST_F(UpdateServiceTest, PortableBuildsAndUnsafeVersionsNeverDownload) {
    files->answer("/setup.exe", {.body = installer});
    setManifest(QStringLiteral("1.2.0"), installerUrl(), sha256Hex(installer));
    // Created before makeInstalled(), so the service sees no uninstaller. The manifest is
    // otherwise complete and has a matching hash, which leaves the kind of build as the reason for
    // not downloading.
    auto portable = service();
    await(portable->check());
    EXPECT_EQ(portable->state(), UpdateState::available);
    EXPECT_EQ(portable->url(), QStringLiteral("https://brisklane.test/download"));

    // The version names a file: one that climbs out of the updates directory is never written.
    makeInstalled();
    // The version still counts as newer than 1.1.0 and is announced, but the installer host gets
    // no request for it.
    setManifest(QStringLiteral("9.0.0/../../../escape"), installerUrl(), sha256Hex(installer));
    auto installed = service();
    await(installed->check());
    EXPECT_EQ(installed->state(), UpdateState::available);
    EXPECT_EQ(files->requests("/setup.exe"), 0);
    EXPECT_FALSE(QFile::exists(work.filePath(QStringLiteral("escape.exe"))));
}

TEST_F(UpdateServiceTest, CleanUpAndOverlappingChecks) {
    QDir().mkpath(updatesDir() + QStringLiteral("/keep-dir"));
    // The running version is 1.1.0: an installer for it or for an older one is removed, as is a
    // partial download even of a newer version, while the finished 1.2.0 installer stays for later
    // use.
    const struct {
        const char* name;
        bool kept;
    } files_[] = {
        {"Brisklane-Setup-1.2.0.exe", true},
        {"Brisklane-Setup-1.2.0.exe.part", false},
        {"Brisklane-Setup-1.1.0.exe", false},
        {"Brisklane-Setup-1.0.0.exe", false},
        {"notes.txt", true},            // only the service's own files are removed
        {"Brisklane-Setup-.exe", true}, // not a name the service writes
    };
    for (const auto& f : files_)
        test::writeFile(QDir(updatesDir()).filePath(QLatin1String(f.name)), "x");

    api.manifest = R"({"url":"https://brisklane.test/d","version":"1.1.0"})";
    auto updates = service();
    // The files are checked right after this call, before any event is processed, so the cleaning
    // has to happen inside start() itself and not in the check it begins.
    updates->start();
    for (const auto& f : files_)
        EXPECT_EQ(QFile::exists(QDir(updatesDir()).filePath(QLatin1String(f.name))), f.kept) << f.name;
    EXPECT_TRUE(QDir(updatesDir() + QStringLiteral("/keep-dir")).exists());

    // start() began a check; two more while it runs do nothing.
    EXPECT_TRUE(updates->checking());
    await(updates->check());
    await(updates->check());
    // The check begun by start() is not awaited, so events are processed until it ends; the
    // request count is final only then.
    while (updates->checking())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_EQ(api.queries.size(), 1);
}

TEST_F(UpdateServiceTest, AnUpdatesDirectoryThatIsALinkOrSomebodyElsesIsLeftAlone) {
    // Another user plants the updates directory as a link to a folder of the victim's.
    const QString victim = work.filePath(QStringLiteral("victim"));
    QDir().mkpath(victim);
    // The second name matches what the service removes as an old installer, so it would disappear
    // if the cleaning followed the link.
    const QStringList victimFiles = {QStringLiteral("id_ed25519"),
                                     QStringLiteral("Brisklane-Setup-1.0.0.exe")};
    for (const QString& name : victimFiles)
        test::writeFile(QDir(victim).filePath(name), "mine");
    ASSERT_TRUE(QFile::link(victim, updatesDir()));

    makeInstalled();
    files->answer("/setup.exe", {.body = installer});
    // The build is installed and the manifest and hash are good, so the link is the one thing that
    // can stop the download. The version is still announced.
    setManifest(QStringLiteral("1.2.0"), installerUrl(), sha256Hex(installer));
    auto updates = service();
    updates->start();
    while (updates->checking())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    for (const QString& name : victimFiles)
        EXPECT_TRUE(QFile::exists(QDir(victim).filePath(name))) << name.toStdString();
    EXPECT_EQ(QDir(victim).entryList(QDir::Files).size(), victimFiles.size()); // no installer written there
    EXPECT_EQ(updates->state(), UpdateState::available);

    // A real directory that belongs to somebody else is not cleaned either.
    if (::getuid() == 0) {
        QFile::remove(updatesDir());
        QDir().mkpath(updatesDir());
        const QString old = target("1.0.0");
        test::writeFile(old, "x");
        ASSERT_EQ(::chown(QFile::encodeName(updatesDir()).constData(), 65534, 65534), 0);
        auto other = service();
        other->start();
        EXPECT_TRUE(QFile::exists(old));
        while (other->checking())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }

    // Without LOCALAPPDATA the default is in the user's own cache, not in the shared temporary directory.
    qunsetenv("LOCALAPPDATA");
    const QString fallback = UpdateService::defaultUpdatesDir();
    EXPECT_TRUE(fallback.endsWith(QStringLiteral("/Brisklane/updates"))) << fallback.toStdString();
    EXPECT_FALSE(fallback.startsWith(QDir::tempPath())) << fallback.toStdString();
    // XDG_CACHE_HOME may place the cache outside the home directory, so either start is accepted.
    // The default text is one that no absolute path begins with; an empty default would make the
    // second condition true whenever the variable is unset.
    EXPECT_TRUE(fallback.startsWith(QDir::homePath()) ||
                fallback.startsWith(qEnvironmentVariable("XDG_CACHE_HOME", QStringLiteral("\\none"))))
        << fallback.toStdString();
}

TEST_F(UpdateServiceTest, OnlyVersionsNewerThanTheRunningOneAreOffered) {
    api.manifest = R"({"url":"https://brisklane.test/d","version":"1.2.0"})";
    auto updates = service();
    await(updates->check());
    ASSERT_EQ(updates->version(), QStringLiteral("1.2.0"));
    // Later checks that find an older version, or the running one, keep the newer one found.
    for (const char* older : {"1.0.0", "1.1.0", "1.1.5"}) {
        api.manifest = QByteArray(R"({"url":"https://brisklane.test/old","version":")") + older + "\"}";
        await(updates->check());
        EXPECT_EQ(updates->version(), QStringLiteral("1.2.0")) << older;
        EXPECT_EQ(updates->url(), QStringLiteral("https://brisklane.test/d")) << older;
        EXPECT_EQ(updates->state(), UpdateState::available) << older;
    }
    api.manifest = R"({"url":"https://brisklane.test/d","version":"1.0.0"})";
    // A service with no earlier find has nothing to keep, so the same kind of manifest leaves it
    // without a version.
    auto fresh = service();
    await(fresh->check());
    EXPECT_EQ(fresh->version(), std::nullopt);
    EXPECT_EQ(fresh->state(), UpdateState::none);
}

TEST_F(UpdateServiceTest, ADownloadWithoutALengthGoesToTheFileAsItArrives) {
    makeInstalled();
    const QByteArray first(3 * 1024 * 1024, 'a');
    // Sends 3 MiB without a length and then stalls, so the connection stays open with all the
    // bytes delivered and the service has to store them without knowing the end.
    files->answer("/no-length.exe", {.body = first, .sendLength = false, .stall = true});
    setManifest(QStringLiteral("1.2.0"), installerUrl("/no-length.exe"), sha256Hex(installer));
    const QString part = target() + QStringLiteral(".part");
    qint64 largest = 0;
    QTimer sample;
    // Runs every 10 ms while await() processes events. The largest size is kept because the failed
    // download removes the file; reaching the full 3145728 bytes shows that the data was on disk
    // before the stall timeout and not held in memory.
    QObject::connect(&sample, &QTimer::timeout, [&] { largest = std::max(largest, QFileInfo(part).size()); });
    sample.start(10);
    auto updates = service();
    await(updates->check()); // the body stalls, so the download fails
    EXPECT_EQ(largest, first.size());
    EXPECT_FALSE(QFile::exists(part));
}

} // namespace

// A file left at the download target is used only when its bytes have the announced hash: one with other
// bytes (a broken download of another run, or a planted file) is downloaded over, never started.
TEST_F(UpdateServiceTest, ALeftoverInstallerWithOtherBytesIsReplaced) {
    makeInstalled();
    files->answer("/setup.exe", {.body = installer, .pieceSize = 64 * 1024});
    setManifest(QStringLiteral("1.2.0"), installerUrl(), sha256Hex(installer));
    QDir().mkpath(updatesDir());
    QByteArray planted = installer;
    // Changes one byte and keeps the length, so a comparison of sizes would accept the file and
    // only the hash tells it apart.
    planted[0] = 'X';
    test::writeFile(target(), planted);

    auto updates = service();
    await(updates->check());
    EXPECT_EQ(updates->state(), UpdateState::ready);
    EXPECT_EQ(files->requests("/setup.exe"), 1) << "the leftover was trusted";
    EXPECT_EQ(test::readFile(target()), installer);
}
