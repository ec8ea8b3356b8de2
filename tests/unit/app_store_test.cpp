/*
 * Exercises AppStore against real files in a temporary folder: a key file, an encrypted vault.bin
 * and a plain settings.json. Most tests follow one path: init() a store, change its public lists
 * or call a mutator, await the save, then open a second store over the same folder and compare
 * what it reads. The asynchronous calls return tasks that start at once, and await() drives them
 * to their end. init() comes before the first change, because a store whose init() failed refuses
 * to save. Other tests damage or remove files on purpose and check that the vault's bytes stay as
 * they were.
 */
#include "error.h"
#include "platform/keychain_choice.h"
#include "security/file_keychain.h"
#include "storage/app_store.h"
#include "storage/vault_format.h"
#include "support/full_disk_file.h"
#include "support/test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <iostream>

using namespace brisklane;
using namespace brisklane::test;

namespace {

// Without an id the host keeps the one its constructor gave it, so two calls make two different
// hosts even under one name. Tests that look a host up or merge by id pass a fixed one.
Host makeHost(const char* name, const char* id = nullptr) {
    Host h;
    if (id)
        h.id = QString::fromLatin1(id);
    h.name = QString::fromUtf8(name);
    h.host = QStringLiteral("10.0.0.1");
    h.username = QStringLiteral("root");
    return h;
}

class AppStoreTest : public ::testing::Test {
protected:
    QString path(const char* file) const { return QDir(dir.path()).filePath(QString::fromLatin1(file)); }

    // A fresh store over the same folder, as at the next start of the program.
    std::unique_ptr<AppStore> reopen() { return std::make_unique<AppStore>(keychain, dir.path()); }

    // Members are built in this order and destroyed in reverse, so the folder exists before the
    // keychain and the store use it and outlives both. The keychain gets the same folder as the
    // store, which is why the key file lies beside the vault.
    QTemporaryDir dir;
    FileKeychain keychain{dir.path()};
    AppStore store{keychain, dir.path()};
};

} // namespace

TEST_F(AppStoreTest, FirstStartMakesTheKeyAndTheFirstChangeWritesBothFiles) {
    await(store.init());
    const QByteArray key = readFile(path("brisklane.vault.key.v1.key"));
    // 32 bytes are ten groups of three and a rest of two, so base64 takes 11 groups of four
    // characters: 44 with the padding and no line break after it.
    EXPECT_EQ(key.size(), 44);
    EXPECT_EQ(QByteArray::fromBase64(key).size(), 32);
    EXPECT_EQ(permissionBits(path("brisklane.vault.key.v1.key")), 0600);
    // init() writes the key but no vault. A vault appears only with the first change, so a key
    // without a vault is a normal state, while a vault without its key is an error.
    EXPECT_FALSE(QFile::exists(path("vault.bin")));
    EXPECT_TRUE(store.hosts.empty());

    // Created after init(), so the count below covers the upsert alone.
    QSignalSpy changed(&store, &AppStore::changed);
    Snippet s;
    s.name = QStringLiteral("up");
    s.command = QStringLiteral("uptime");
    await(store.upsertSnippet(s));
    EXPECT_EQ(changed.count(), 1);
    // Compared as text, not as parsed JSON: this pins the order of the keys, the missing blanks
    // and the form of numbers such as 14.0. A new setting or a changed default has to be entered
    // here too.
    EXPECT_EQ(
        readFile(path("settings.json")).toStdString(),
        R"({"themeMode":"system","uiFont":"Ubuntu","terminalFont":"Cascadia Mono","terminalFontSize":14.0,)"
        R"("scrollbackLines":10000,"mcpEnabled":false,"mcpPort":47821,"mcpAutoApproveReads":true,)"
        R"("sendCrashReports":false,"autoReconnect":false,"sessionLogs":false,"restoreTabs":false,)"
        R"("sessionRecordings":false,"sftpParallelTransfers":3})");
    EXPECT_TRUE(QFile::exists(path("vault.bin")));
    // The new vault is written under this temporary name first, so a finished save must leave none
    // behind.
    EXPECT_FALSE(QFile::exists(path("vault.bin.tmp")));
    EXPECT_EQ(permissionBits(path("vault.bin")), 0600);
}

TEST_F(AppStoreTest, WhatIsSavedIsWhatTheNextStartReads) {
    await(store.init());
    store.hosts.push_back(makeHost("web"));
    // The forward refers to its host by id, so the host has to be in the list first. These direct
    // changes to the lists reach the disk only through the save() below.
    store.forwards.push_back(PortForward{.hostId = store.hosts[0].id, .bindPort = 8080});
    store.snippets.push_back(Snippet{.name = QStringLiteral("n"), .command = QStringLiteral("c")});
    store.secrets.insert(QStringLiteral("mcpToken"), QStringLiteral("tok"));
    store.settings.themeMode = ThemeMode::dark;
    // 12.5 has an exact binary form, so the value read back can be compared with == without a
    // rounding error.
    store.settings.terminalFontSize = 12.5;
    await(store.save());

    auto next = reopen();
    await(next->init());
    EXPECT_EQ(next->hosts, store.hosts);
    EXPECT_EQ(next->forwards, store.forwards);
    EXPECT_EQ(next->snippets, store.snippets);
    EXPECT_EQ(next->secrets, store.secrets);
    EXPECT_EQ(next->settings, store.settings);
}

// The file format is plain AES-256-GCM: any implementation given the key reads it.
TEST_F(AppStoreTest, VaultDecryptsWithAnIndependentImplementation) {
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty())
        GTEST_SKIP() << "Node.js is not installed; it is the independent AES-GCM implementation";
    await(store.init());
    store.hosts.push_back(makeHost("web", "00000000-0000-4000-8000-000000000001"));
    await(store.save());

    QProcess process;
    // The script gets the key as the base64 text of the key file and the vault as a path, so
    // nothing of the C++ decryption takes part.
    process.start(node,
                  {QStringLiteral(BRISKLANE_TEST_SOURCE_DIR "/interop/decrypt_vault.mjs"),
                   QString::fromLatin1(readFile(path("brisklane.vault.key.v1.key"))), path("vault.bin")});
    // The exit code and the output are meaningful only once the process has ended; after 30
    // seconds without an end the test stops here.
    ASSERT_TRUE(process.waitForFinished(30000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    // Byte equality also requires that encoding the same hosts twice gives the same text.
    EXPECT_EQ(process.readAllStandardOutput(), vaultPlaintext({store.hosts, {}, {}, {}}));
}

TEST_F(AppStoreTest, TheRetiredAiKeyIsDroppedAtStartAndAtSave) {
    await(store.init());
    // These entries go into memory only. The same map fills the hand-made vault below and is still
    // in this store when it saves later, so one set of data tests both places where the entry is
    // dropped.
    store.secrets.insert(QStringLiteral("aiApiKey"), QStringLiteral("old"));
    store.secrets.insert(QStringLiteral("pbAuth"), QStringLiteral("{}"));
    // Write a vault that still holds the retired entry, as an older version did.
    writeFile(path("vault.bin"),
              sealVault(QByteArray::fromBase64(readFile(path("brisklane.vault.key.v1.key"))),
                        vaultPlaintext({{}, {}, {}, store.secrets})));
    auto next = reopen();
    await(next->init());
    // The whole key list is compared: the retired entry must go and its neighbour must stay.
    EXPECT_EQ(next->secrets.keys(), QStringList{QStringLiteral("pbAuth")});

    // This store never read the vault again and still holds aiApiKey in memory, so here the save
    // itself has to leave it out.
    await(store.save());
    auto third = reopen();
    await(third->init());
    EXPECT_FALSE(third->secrets.contains(QStringLiteral("aiApiKey")));
}

// A store that could not read its vault holds no hosts. If it were still allowed to save, that
// empty state would replace data that might yet be recovered, so after a failed init() each write
// has to fail as well.
TEST_F(AppStoreTest, ADamagedVaultIsNeverOverwritten) {
    await(store.init());
    store.hosts.push_back(makeHost("web"));
    await(store.save());
    const QByteArray key = QByteArray::fromBase64(readFile(path("brisklane.vault.key.v1.key")));
    const QByteArray good = readFile(path("vault.bin"));

    // Works on a copy, so the cases do not add up. XOR with 1 turns exactly one bit, so the byte
    // differs whatever its value was.
    auto flip = [&](qsizetype at) {
        QByteArray b = good;
        b[at] = char(b[at] ^ 1);
        return b;
    };
    // The first four cases break the sealed bytes: 28 is a 12-byte nonce plus a 16-byte tag, the
    // usual GCM sizes, so 27 bytes cannot hold even an empty text. The last two are sealed with
    // the right key, so they decrypt and fail only when the content is read: once as JSON, once as
    // a host record whose address is a number.
    struct Case {
        const char* name;
        QByteArray file;
    } cases[] = {
        {"shorter than 28 bytes", good.left(27)},
        {"flipped nonce byte", flip(3)},
        {"flipped ciphertext byte", flip(40)},
        {"flipped tag byte", flip(good.size() - 1)},
        {"not JSON", sealVault(key, "not json")},
        {"record of the wrong type", sealVault(key, R"({"hosts":[{"host":1,"username":"u"}]})")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path("vault.bin"), c.file);
        auto next = reopen();
        // All three calls go to the same store: init() fails, then a change through a mutator and
        // a plain save() have to fail too. The file is then compared with the damaged bytes, not
        // with the good ones, since even a repair would be an overwrite.
        EXPECT_THROW(await(next->init()), Error);
        EXPECT_THROW(await(next->upsertHost(makeHost("other"))), Error);
        EXPECT_THROW(await(next->save()), Error);
        EXPECT_EQ(readFile(path("vault.bin")), c.file);
    }
}

TEST_F(AppStoreTest, AMissingKeyBesideAVaultFailsAndKeepsTheVault) {
    await(store.init());
    await(store.upsertHost(makeHost("web")));
    const QByteArray vault = readFile(path("vault.bin"));
    const QByteArray settings = readFile(path("settings.json"));
    // A locked keyring can look like a missing entry: a fresh key would hide the one that opens the vault.
    QFile::remove(path("brisklane.vault.key.v1.key"));
    // Listed after the key is removed, so a new key, a temporary file or a backup left by the
    // failed start would show up as a difference.
    const QStringList filesBefore = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    auto next = reopen();
    // EXPECT_THROW cannot look at the message, which is checked here because it tells the user
    // what to do. FAIL() leaves the test at once if init() succeeds.
    try {
        await(next->init());
        FAIL() << "a vault without its key was opened";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("The vault key is missing from the keychain (entry brisklane.vault.key.v1), "
                                 "but a vault (vault.bin) exists that only that key opens. If the keychain "
                                 "is locked, unlock it and start again. Nothing was changed."));
    }
    // The refusal has to last beyond init(): a later change must not make a key or a vault either.
    EXPECT_THROW(await(next->upsertHost(makeHost("other"))), Error);
    EXPECT_FALSE(QFile::exists(path("brisklane.vault.key.v1.key"))) << "no new key is written";
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name), filesBefore);
    EXPECT_EQ(readFile(path("vault.bin")), vault);
    EXPECT_EQ(readFile(path("settings.json")), settings);
}

TEST_F(AppStoreTest, AFailedSaveKeepsTheLastGoodVaultAndReportsTheError) {
    await(store.init());
    await(store.upsertHost(makeHost("kept")));
    const QByteArray good = readFile(path("vault.bin"));

    // settings.json is written first and small; the vault write fails half-way.
    store.setFileOpener([](const QString& p) -> std::unique_ptr<QFile> {
        // Only the vault's temporary file gets the 100-byte limit. The other files open as usual,
        // so the failure comes in the middle of a save and not at its start.
        if (p.endsWith(QLatin1String("vault.bin.tmp")))
            return std::make_unique<FullDiskFile>(p, 100);
        return std::make_unique<QFile>(p);
    });
    QSignalSpy changed(&store, &AppStore::changed);
    // 200 records need far more than 100 bytes, so the write is certain to hit the limit.
    for (int i = 0; i < 200; ++i)
        store.hosts.push_back(makeHost("lost"));
    EXPECT_THROW(await(store.save()), Error);
    // changed stands for a finished save, so a failed one must not emit it.
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(readFile(path("vault.bin")), good);

    auto next = reopen();
    await(next->init());
    ASSERT_EQ(next->hosts.size(), 1u);
    EXPECT_EQ(next->hosts[0].name, QStringLiteral("kept"));

    // The next save, on a healthy disk, goes through.
    store.setFileOpener({});
    await(store.save());
    auto third = reopen();
    await(third->init());
    // 1 kept host plus the 200 added before the failed save: the failure did not roll back the
    // list in memory, so the next save writes them all.
    EXPECT_EQ(third->hosts.size(), 201u);
}

// Settings are treated unlike the vault: a file that cannot be read costs the user only
// preferences, so init() succeeds with defaults and the next save replaces the file.
TEST_F(AppStoreTest, DamagedSettingsGiveDefaultsAndAreRewritten) {
    // The cases are an empty file, text that is no JSON, valid JSON that is no object (an array
    // and null), a port given as a string and bytes that are not valid UTF-8.
    const char* cases[] = {"", "not json", "[1,2]", "null", R"({"mcpPort":"47821"})", "\xff\xfe{"};
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        writeFile(path("settings.json"), text);
        // Each round opens its own store over the same folder. The first one makes the key, and
        // the later ones need it to open the vault that the round before saved.
        auto next = reopen();
        await(next->init());
        EXPECT_EQ(next->settings, AppSettings());
        await(next->save());
        EXPECT_EQ(readFile(path("settings.json")), toCompactJson(AppSettings().toJson()));
    }
}

TEST_F(AppStoreTest, OverlappingSavesLeaveTheLastState) {
    await(store.init());
    QSignalSpy changed(&store, &AppStore::changed);
    // The tasks are kept so that all twenty saves are under way before the first one is awaited.
    std::vector<QCoro::Task<void>> saves;
    for (int i = 0; i < 20; ++i) {
        // Each call brings a fresh id, so the upserts add twenty hosts and do not replace one
        // another.
        Host h = makeHost("h");
        h.name = QStringLiteral("h%1").arg(i);
        saves.push_back(store.upsertHost(h)); // each starts at once and runs until its write is queued
    }
    for (auto& s : saves)
        await(std::move(s));
    // Overlapping saves are not merged into one: each reports its own end.
    EXPECT_EQ(changed.count(), 20);
    EXPECT_FALSE(QFile::exists(path("vault.bin.tmp")));
    auto next = reopen();
    await(next->init());
    EXPECT_EQ(next->hosts.size(), 20u);
}

// A save copies the state of the moment and hands encoding, encryption and writing to the writer thread: the
// caller is free again long before the save is done, and changes made meanwhile wait for the next save.
TEST_F(AppStoreTest, SaveHoldsTheCallerOnlyForTheCopy) {
    await(store.init());
    // With few hosts the whole save would be too short to compare with the time of the copy. 5000
    // long records make the encoding and writing weigh clearly more.
    for (int i = 0; i < 5000; ++i) {
        Host h = makeHost("host");
        h.name = QStringLiteral("host-") + QString::number(i);
        h.password = QStringLiteral("a password that makes the record longer ") + QString::number(i);
        store.hosts.push_back(std::move(h));
    }
    QElapsedTimer clock;
    clock.start();
    QCoro::Task<void> saving = store.save(); // runs at once up to its first suspension
    const qint64 heldNs = clock.nsecsElapsed();
    // Changed while the save is under way. If the writer read the live lists, the next start would
    // find 10 hosts and port 1234.
    store.hosts.resize(10);
    store.settings.mcpPort = 1234;
    await(std::move(saving));
    const qint64 totalNs = clock.nsecsElapsed();
    // A ratio and not a fixed time, so that it holds on slow and fast machines alike: a caller
    // held for 10 ms needs a save of more than 40 ms in all.
    EXPECT_LT(heldNs * 4, totalNs) << "held " << heldNs / 1000 << " us of " << totalNs / 1000 << " us";

    auto next = reopen();
    await(next->init());
    EXPECT_EQ(next->hosts.size(), 5000u) << "the state of the moment save was called";
    // The default port, as the change to 1234 came after the copy.
    EXPECT_EQ(next->settings.mcpPort, 47821);
}

// A host with a known id is replaced only if the incoming updatedAt is strictly later. A host with
// an unknown id is added, under a numbered name if its own is taken. The return value counts the
// hosts taken.
TEST_F(AppStoreTest, MergeHostsByTimeAndName) {
    await(store.init());
    Host saved = makeHost("web", "00000000-0000-4000-8000-00000000000a");
    store.hosts.push_back(saved);
    await(store.save());

    QSignalSpy changed(&store, &AppStore::changed);
    // Same id and same time but another name: if equal times counted as newer, the rename would
    // show.
    Host same = saved;
    same.name = QStringLiteral("renamed");
    EXPECT_EQ(await(store.mergeHosts({same})), 0) << "same instant: skipped";
    EXPECT_EQ(changed.count(), 1) << "saved also when nothing was taken";
    EXPECT_EQ(store.hosts[0].name, QStringLiteral("web"));

    Host older = saved;
    // One microsecond is the smallest step of the timestamp used here, so this and the newer copy
    // below test both sides of the limit.
    older.updatedAt = Timestamp::fromMicrosSinceEpoch(saved.updatedAt.microsSinceEpoch() - 1);
    EXPECT_EQ(await(store.mergeHosts({older})), 0);

    Host newer = saved;
    newer.port = 2222;
    newer.updatedAt = Timestamp::fromMicrosSinceEpoch(saved.updatedAt.microsSinceEpoch() + 1);
    EXPECT_EQ(await(store.mergeHosts({newer})), 1);
    EXPECT_EQ(store.hosts.size(), 1u);
    EXPECT_EQ(store.hosts[0].port, 2222);
    EXPECT_EQ(store.hosts[0].name, QStringLiteral("web")) << "its own name is not a clash";
    EXPECT_EQ(store.hosts[0].updatedAt, newer.updatedAt) << "keeps the incoming time";

    // No id is given, so this is a new host whose name clashes with "web": names are compared
    // without regard to case, but the incoming spelling is kept. The second round finds "Web" and
    // "Web (2)" taken and goes on to 3.
    EXPECT_EQ(await(store.mergeHosts({makeHost("Web")})), 1);
    EXPECT_EQ(store.hosts.back().name, QStringLiteral("Web (2)"));
    EXPECT_EQ(await(store.mergeHosts({makeHost("Web")})), 1);
    EXPECT_EQ(store.hosts.back().name, QStringLiteral("Web (3)"));
}

TEST_F(AppStoreTest, MergeReceivedNamesWithinTheBatchAndReplacesSnippetsById) {
    await(store.init());
    store.hosts.push_back(makeHost("db", "00000000-0000-4000-8000-00000000000a"));
    Snippet kept{.name = QStringLiteral("uptime"), .command = QStringLiteral("uptime")};
    store.snippets.push_back(kept);
    await(store.save());

    // The copy keeps the id of the saved snippet, so it replaces that one, while the snippet below
    // has an id of its own and is appended.
    Snippet changed = kept;
    changed.command = QStringLiteral("uptime -p");
    const Snippet added{.name = QStringLiteral("df"), .command = QStringLiteral("df -h")};
    // Each name is checked against the saved hosts and those already taken from this batch. "DB"
    // clashes with "db" and becomes "DB (2)". Then "db" finds both "db" and "DB (2)" taken and
    // becomes "db (3)". Last, "db (2)" clashes with "DB (2)", and the number is added to the whole
    // name: "db (2) (2)".
    std::vector<Host> hosts{makeHost("DB"), makeHost("db"), makeHost("db (2)")};
    std::vector<Snippet> snippets{changed, added};
    // The result counts the three hosts; with the two snippets it would be 5.
    EXPECT_EQ(await(store.mergeReceived(std::move(hosts), std::move(snippets))), 3);

    std::vector<QString> names;
    for (const Host& h : store.hosts)
        names.push_back(h.name);
    EXPECT_EQ(names, (std::vector<QString>{QStringLiteral("db"), QStringLiteral("DB (2)"),
                                           QStringLiteral("db (3)"), QStringLiteral("db (2) (2)")}));
    ASSERT_EQ(store.snippets.size(), 2u);
    EXPECT_EQ(store.snippets[0].command, QStringLiteral("uptime -p"));
    EXPECT_EQ(store.snippets[1].id, added.id);

    const auto reopened = reopen();
    await(reopened->init());
    EXPECT_EQ(reopened->hosts.size(), 4u) << "one save holds all of it";
    EXPECT_EQ(reopened->snippets.size(), 2u);
}

TEST_F(AppStoreTest, ManySameNamedHostsMergeInLinearTime) {
    // A phone may send as many hosts as its body holds, all with one name that is taken already.
    await(store.init());
    store.hosts.push_back(makeHost("web"));
    constexpr int count = 30000;
    std::vector<Host> incoming;
    incoming.reserve(count);
    for (int i = 0; i < count; ++i)
        incoming.push_back(makeHost("Web"));
    // The longest time the event loop waits meanwhile: what the window would freeze for.
    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longestStall = 0;
    // Declared after the values its slot refers to, so the timer is destroyed first and cannot
    // tick into variables that are gone.
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // A tick is due every 5 ms while the event loop runs. A larger gap between two ticks is
        // time in which the loop was blocked.
        longestStall = std::max(longestStall, clock.elapsed() - lastTick);
        lastTick = clock.elapsed();
    });
    tick.start(5);
    clock.start();
    const int taken = await(store.mergeReceived(std::move(incoming), {}));
    const qint64 took = clock.elapsed();
    // The stretch between the last tick and the end has no tick to close it, so it is added by
    // hand. The stall is only printed; the limit applies to the total time.
    longestStall = std::max(longestStall, took - lastTick);
    EXPECT_EQ(taken, count);
    // Starting over at 2 for each host took minutes for this many; the bound leaves room for slow builds.
    EXPECT_LT(took, 5000) << "the names are found without starting over at 2 for each host";
    std::cout << "merge of " << count << " same-named hosts: " << took << " ms, longest stall "
              << longestStall << " ms\n";
    ASSERT_EQ(store.hosts.size(), std::size_t(count + 1));
    EXPECT_EQ(store.hosts[1].name, QStringLiteral("Web (2)"));
    // The saved "web" takes the plain name, so the 30000 newcomers get the numbers 2 to 30001.
    EXPECT_EQ(store.hosts.back().name, QStringLiteral("Web (30001)"));
}

TEST_F(AppStoreTest, ASaveThatOutlivesItsStoreEndsQuietlyAndWritesItsFile) {
    // A store of its own and not the fixture's, because the test has to destroy it in the middle
    // of a save.
    auto early = reopen();
    await(early->init());
    early->hosts.push_back(makeHost("web"));
    QCoro::Task<void> saving = early->save(); // nobody waits for it, as with a window that closes
    // The task is still held in saving, so the save goes on without its store. It must not touch a
    // member of the store from here on, or awaiting it would use freed memory.
    early.reset();
    await(std::move(saving));

    auto next = reopen();
    await(next->init());
    ASSERT_EQ(next->hosts.size(), 1u);
    EXPECT_EQ(next->hosts[0].name, QStringLiteral("web"));
}

TEST_F(AppStoreTest, LookupsAndDelete) {
    await(store.init());
    Host a = makeHost("prod", "00000000-0000-4000-8000-000000000001");
    // This host's name is the id of the next one, so the third query below fits two hosts, one by
    // name and one by id.
    Host b = makeHost("00000000-0000-4000-8000-000000000003", "00000000-0000-4000-8000-000000000002");
    Host c = makeHost("other", "00000000-0000-4000-8000-000000000003");
    store.hosts = {a, b, c};
    struct Case {
        const char* query;
        const char* foundId;
    } cases[] = {
        {"PROD", "00000000-0000-4000-8000-000000000001"},
        {"00000000-0000-4000-8000-000000000001", "00000000-0000-4000-8000-000000000001"},
        {"00000000-0000-4000-8000-000000000003", "00000000-0000-4000-8000-000000000002"}, // earlier name wins
        {"missing", nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.query);
        const Host* found = store.hostByNameOrId(QString::fromLatin1(k.query));
        // Both sides turn "not found" into an empty string, so a failure prints the ids and a null
        // pointer is never read.
        EXPECT_EQ(found ? found->id.toStdString() : std::string(), k.foundId ? k.foundId : "");
    }

    // One forward for the host to be deleted and one for another: deleting a host takes its own
    // forwards along and leaves the rest, snippets included.
    store.forwards = {PortForward{.hostId = a.id, .bindPort = 1}, PortForward{.hostId = c.id, .bindPort = 2}};
    store.snippets = {Snippet{.name = QStringLiteral("s"), .command = QStringLiteral("c")}};
    await(store.deleteHost(a.id));
    EXPECT_EQ(store.hosts.size(), 2u);
    EXPECT_EQ(store.hostById(a.id), nullptr);
    ASSERT_EQ(store.forwards.size(), 1u);
    EXPECT_EQ(store.forwards[0].hostId, c.id);
    EXPECT_EQ(store.snippets.size(), 1u);

    const Timestamp before = Timestamp::now();
    // A copy, so the stored record changes only through upsertHost().
    Host changedHost = *store.hostById(c.id);
    changedHost.port = 23;
    // A time far in the past: the check against before can pass only if upsertHost() sets the time
    // itself and ignores the one it is given.
    changedHost.updatedAt = Timestamp::oldest();
    await(store.upsertHost(changedHost));
    EXPECT_EQ(store.hosts.back().id, c.id);
    EXPECT_EQ(store.hosts.back().port, 23) << "replaced in place";
    EXPECT_GE(store.hosts.back().updatedAt, before) << "stamped with the time of the change";
    EXPECT_LE(store.hosts.back().updatedAt, Timestamp::now());
}

// QString::arg treats %2 as a place to fill, even when it came in with a name. Filling "%1 (%2)"
// in two steps would first give "Web %2 (%2)" and then "Web 2 (2)".
TEST_F(AppStoreTest, MergedNamesKeepTheirPercentSigns) {
    await(store.init());
    store.hosts.push_back(makeHost("web %2"));
    EXPECT_EQ(await(store.mergeHosts({makeHost("Web %2")})), 1);
    EXPECT_EQ(store.hosts.back().name, QStringLiteral("Web %2 (2)"));
}

TEST(AppStoreDataDir, IsCreatedForTheOwnerOnly) {
    QTemporaryDir root;
    // Neither of the two levels exists yet, and both are checked: a private inner folder alone
    // would leave its parent open to others.
    const QString data = QDir(root.path()).filePath(QStringLiteral("Brisklane/Brisklane"));
    FileKeychain keychain{root.path()};
    AppStore store{keychain, data};
    await(store.init());
    EXPECT_EQ(permissionBits(QDir(root.path()).filePath(QStringLiteral("Brisklane"))), 0700);
    EXPECT_EQ(permissionBits(data), 0700);

    // A first start that chooses the file keychain makes the folder before the store does.
    const QString chosen = QDir(root.path()).filePath(QStringLiteral("chosen/Brisklane"));
    platform::chooseFileKeychain(chosen);
    EXPECT_EQ(permissionBits(chosen), 0700);

    // A folder left readable by an earlier version is tightened.
    const QString open = QDir(root.path()).filePath(QStringLiteral("open"));
    ASSERT_TRUE(QDir().mkpath(open));
    // Set explicitly to 0755, since the mode mkpath() gives depends on the umask of whoever runs
    // the test.
    ASSERT_TRUE(QFile::setPermissions(open, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                QFile::ExeOther));
    AppStore again{keychain, open};
    await(again.init());
    EXPECT_EQ(permissionBits(open), 0700);
}

TEST_F(AppStoreTest, LocalHostFieldsStayOnThisComputer) {
    await(store.init());
    Host saved = makeHost("web", "00000000-0000-4000-8000-00000000000a");
    saved.allowAi = true;
    saved.aiReadOnly = true;
    saved.jumpHostId = QStringLiteral("00000000-0000-4000-8000-00000000000b");
    saved.sessionLog = true;
    saved.sessionRecording = true;
    saved.aiAllowCommands = QStringList{QStringLiteral("systemctl status *"), QStringLiteral("uptime")};
    saved.aiDenyCommands = QStringList{QStringLiteral("rm -rf *")};
    store.hosts.push_back(saved);
    await(store.save());

    auto next = reopen();
    await(next->init());
    ASSERT_EQ(next->hosts.size(), 1u);
    EXPECT_EQ(next->hosts[0], saved) << "the vault keeps them";

    // toJson() is the form that leaves this computer. It omits the local fields that the vault was
    // just shown to keep, so the two encodings must not be swapped.
    const Json shared = saved.toJson();
    EXPECT_EQ(shared.size(), 14u) << "a phone gets the fourteen shared keys only";
    // Runs over the list in Host itself, so a key added there is checked without a change here.
    for (const char* key : Host::localKeys)
        EXPECT_FALSE(shared.contains(key)) << key;

    // A newer copy back from a phone carries no level: the host stays read-only, not full.
    Host fromPhone = Host::fromJson(shared);
    fromPhone.port = 2222;
    fromPhone.updatedAt = Timestamp::fromMicrosSinceEpoch(saved.updatedAt.microsSinceEpoch() + 1);
    EXPECT_EQ(await(store.mergeHosts({fromPhone})), 1);
    EXPECT_EQ(store.hosts[0].port, 2222);
    EXPECT_TRUE(store.hosts[0].aiReadOnly);
    EXPECT_EQ(store.hosts[0].jumpHostId, saved.jumpHostId);
    EXPECT_TRUE(store.hosts[0].sessionLog);
    EXPECT_TRUE(store.hosts[0].sessionRecording);
    EXPECT_EQ(store.hosts[0].aiAllowCommands, saved.aiAllowCommands);
    EXPECT_EQ(store.hosts[0].aiDenyCommands, saved.aiDenyCommands);
}
