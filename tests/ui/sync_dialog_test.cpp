// The sync dialog against a phone written on Node.js's own crypto (tests/interop/phone.mjs): the QR code read
// back with zbarimg, the exchange allowed and declined, unreadable data, expiry, closing, and a failed start.
// Sessions listen on 127.0.0.1 only; the phone is pointed there.
#include "app/brisklane_app.h"
#include "shell/home_shell.h"
#include "shell/overlay_host.h"
#include "shell/sidebar.h"
#include "support/test_support.h"
#include "sync/qr_code.h"
#include "sync/sync_dialog.h"
#include "ui_world.h"

#include <QAbstractButton>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardPaths>

using namespace brisklane;
using namespace brisklane::test;
using namespace std::chrono_literals;

namespace {

constexpr const char* lanAddress = "10.9.8.7";

SyncSession::Options loopbackOptions(std::chrono::milliseconds ttl = 300s) {
    SyncSession::Options options;
    options.ttl = ttl;
    options.bindAddress = QHostAddress::LocalHost;
    options.interfaces = [] {
        return QList<NetInterface>{
            {QStringLiteral("eth-test"), {QHostAddress(QString::fromLatin1(lanAddress))}}};
    };
    return options;
}

// What zbarimg reads from a picture: the decoded text, or empty.
QString decodeQr(const QImage& image) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("qr.png"));
    EXPECT_TRUE(image.save(path));
    QProcess zbar;
    // --raw leaves out the symbology prefix and -q the summary, so standard output holds just the
    // decoded text.
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
    // A zbarimg that cannot be started also gives false here, so a missing tool fails the test.
    EXPECT_TRUE(zbar.waitForFinished(20000));
    QString text = QString::fromUtf8(zbar.readAllStandardOutput());
    // zbarimg puts a line break after a symbol. Just one is cut, so a second symbol in the picture
    // would still make the comparison with the URI fail.
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

// Holds a world with two stored hosts, one dialog at a time and one phone process. A test opens
// the dialog, waits for the waiting stage because startPhone needs the URI, starts the phone, then
// follows the stages with waitForStage and presses buttons. After closing the dialog it awaits
// opened, the task from openSync, before opening another.
class SyncDialogTest : public ::testing::Test {
public:
    void SetUp() override {
        world.addHost(QStringLiteral("alpha"));
        world.addHost(QStringLiteral("beta"));
        world.saveStore();
        world.showFrame();
    }
    // A test that stops at a failed ASSERT can leave the phone running; it is ended here, before
    // the QProcess and the directory with its data file are destroyed.
    void TearDown() override {
        if (phone.state() != QProcess::NotRunning) {
            phone.kill();
            phone.waitForFinished();
        }
    }

    // The dialog has to be on the overlay as soon as openSync hands back its task, without a turn
    // of the event loop.
    void open(SyncSession::Options options = loopbackOptions()) {
        opened = openSync(host(), world.store, std::move(options));
        ASSERT_NE(dialog(), nullptr);
    }
    OverlayHost& host() { return world.frame.overlay(); }
    SyncDialog* dialog() { return qobject_cast<SyncDialog*>(host().top()); }
    // Passes over widgets on a stack page that is not shown, so a test reads what the user sees.
    // Gives null when no match is visible, and needs an open dialog.
    template <typename T>
    T* visibleChild(const char* name) {
        for (T* w : dialog()->findChildren<T*>(QString::fromLatin1(name))) {
            if (w->isVisible())
                return w;
        }
        return nullptr;
    }
    bool waitForStage(SyncDialog::Stage stage, int ms = 10000) {
        // A dialog that is not there counts as not yet at the stage, so the poll times out instead
        // of reading through a null pointer.
        return waitUntil([&] { return dialog() && dialog()->stage() == stage; }, ms);
    }
    void press(const char* name) {
        QPushButton* b = visibleChild<QPushButton>(name);
        ASSERT_NE(b, nullptr) << name;
        QTest::mouseClick(b, Qt::LeftButton);
    }

    // Starts the phone on the dialog's current code with `data` ({"from", "hosts", "snippets"}).
    void startPhone(const Json& data, const char* mode = "normal") {
        if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty())
            GTEST_SKIP() << "Node.js is needed for the phone";
        writeFile(dir.filePath(QStringLiteral("phone.json")), toCompactJson(data));
        QString uri = dialog()->uri();
        uri.replace(QStringLiteral("a=") + QString::fromLatin1(lanAddress), QStringLiteral("a=127.0.0.1"));
        phone.start(QStringLiteral("node"),
                    {QStringLiteral(BRISKLANE_TEST_SOURCE_DIR "/interop/phone.mjs"), uri,
                     QString::fromLatin1(mode), dir.filePath(QStringLiteral("phone.json"))});
        ASSERT_TRUE(phone.waitForStarted());
    }
    // The phone's report: {"probe", "status", "payload", "error"}.
    Json phoneResult() {
        // Polls with waitUntil and not with the blocking QProcess::waitForFinished, because the
        // session that has to answer the phone runs in this same process.
        EXPECT_TRUE(waitUntil([&] { return phone.state() == QProcess::NotRunning; }, 30000));
        // Reading empties the process's buffer, so the report can be fetched once per run of the
        // phone; tests that check several fields keep the result.
        const QByteArray out = phone.readAllStandardOutput().trimmed();
        EXPECT_EQ(phone.exitCode(), 0) << phone.readAllStandardError().toStdString();
        return Json::parse(out.toStdString(), nullptr, false);
    }

    static Json phoneData(const char* from, std::vector<Host> hosts) {
        Json data = Json::object();
        data["from"] = from;
        // Set before the loop, so a phone without hosts still has an empty array in its data.
        data["hosts"] = Json::array();
        for (const Host& h : hosts)
            data["hosts"].push_back(h.toJson());
        Snippet snippet;
        snippet.name = QStringLiteral("disk");
        snippet.command = QStringLiteral("df -h");
        data["snippets"] = Json::array({snippet.toJson()});
        return data;
    }
    static Host phoneHost(const char* name) {
        Host h;
        h.name = QString::fromLatin1(name);
        h.host = QStringLiteral("192.0.2.10");
        h.username = QStringLiteral("pi");
        h.password = QStringLiteral("phone-secret");
        return h;
    }

    // Members are destroyed in reverse order, so the dialog's task and the phone process are gone
    // before the directory and the world they use.
    UiWorld world;
    QTemporaryDir dir;
    QProcess phone;
    QCoro::Task<void> opened;
};

} // namespace

// The countdown rounds up to whole seconds: 299001 ms still shows 5:00, 299 s shows 4:59 and 1 ms
// shows 0:01, so 0:00 means no time is left. Negative times are held at 0:00, and seconds keep two
// digits, as in 1:01.
TEST(SyncDialogText, Countdown) {
    const std::pair<std::chrono::milliseconds, const char*> cases[] = {
        {300s, "5:00"}, {299'001ms, "5:00"}, {299s, "4:59"}, {61s, "1:01"}, {60s, "1:00"},
        {7s, "0:07"},   {1ms, "0:01"},       {0ms, "0:00"},  {-5s, "0:00"},
    };
    for (const auto& [left, text] : cases)
        EXPECT_EQ(SyncDialog::countdownText(left), QString::fromLatin1(text)) << left.count();
}

// The code in the window reads back, byte for byte, as the session's URI, in both themes; the modules are
// pure black and white, never smeared.
TEST_F(SyncDialogTest, QrCodeReadsBackAsTheUri) {
    for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        SCOPED_TRACE(mode == ThemeMode::light ? "light" : "dark");
        world.store.settings.themeMode = mode;
        world.applyTheme();
        open();
        ASSERT_TRUE(waitForStage(SyncDialog::Stage::waiting));
        const QString uri = dialog()->uri();
        ASSERT_TRUE(uri.startsWith(QStringLiteral("blsync://v2?a=10.9.8.7&p="))) << uri.toStdString();
        auto* qr = dialog()->findChild<QrCodeView*>();
        ASSERT_NE(qr, nullptr);
        QTest::qWait(20);
        const QImage shot = qr->grab().toImage();
        EXPECT_EQ(decodeQr(shot), uri);
        EXPECT_EQ(decodeQr(dialog()->grab().toImage()), uri) << "also read from the whole dialog";

        // Encodes the same URI again to learn its number of modules, then works out where the view
        // draws them: whole pixels per module within the width less 20, centred. If the code with
        // its quiet zones were 45 modules wide and the picture 300 pixels, a module would take
        // (300 - 20) / 45 = 6 pixels, the code 270, and it would start at pixel 15.
        const QrCode code(uri.toUtf8());
        const int inner = code.size() + 2 * QrCode::quietZone;
        const int perModule = (shot.width() - 20) / inner;
        const int start = (shot.width() - inner * perModule) / 2;
        int other = 0;
        for (int y = start; y < start + inner * perModule; ++y) {
            for (int x = start; x < start + inner * perModule; ++x) {
                // The mask drops the alpha byte, so just the colour is compared. Edges blended by
                // scaling would be grey and counted here.
                const QRgb p = shot.pixel(x, y) & 0xFFFFFF;
                if (p != 0x000000 && p != 0xFFFFFF)
                    ++other;
            }
        }
        EXPECT_EQ(other, 0) << "every pixel of the code is black or white";
        // Two pixels in from the corner is still the white border. The next check goes one pixel
        // into the first module behind it, which is dark because a QR code has a finder pattern in
        // that corner.
        EXPECT_EQ(shot.pixel(start + 2, start + 2) & 0xFFFFFF, 0xFFFFFFu) << "quiet zone";
        EXPECT_EQ(
            shot.pixel(start + QrCode::quietZone * perModule + 1, start + QrCode::quietZone * perModule + 1) &
                0xFFFFFF,
            0u)
            << "the finder pattern's corner is dark";
        // Closing the dialog and awaiting its task leaves the overlay free for the next theme's
        // dialog.
        press("CancelButton");
        await(std::move(opened));
    }
    // Larger codes at other scales read back too.
    const QByteArray longer =
        QByteArray("blsync://v2?a=192.168.100.200,10.200.100.50,172.16.254.1&p=65535&i=") +
        QByteArray(16, 'A') + "&k=" + QByteArray(43, '_');
    // The text is 129 bytes long, with three addresses and a five-digit port; two pixels per
    // module is the tightest scale tried.
    for (int perModule : {2, 3, 7}) {
        SCOPED_TRACE(perModule);
        EXPECT_EQ(decodeQr(QrCode(longer).image(perModule)), QString::fromUtf8(longer));
    }
}

TEST_F(SyncDialogTest, AllowedSyncExchangesHostsBothWays) {
    open();
    ASSERT_TRUE(waitForStage(SyncDialog::Stage::waiting));
    // Rounding up keeps the text at 5:00 through the first of the 300 seconds.
    EXPECT_EQ(visibleChild<QLabel>("SyncCountdown")->text(), QStringLiteral("New code in 5:00"));
    startPhone(phoneData("Pixel 8", {phoneHost("phone-box")}));
    ASSERT_TRUE(waitForStage(SyncDialog::Stage::confirm));
    EXPECT_EQ(visibleChild<QLabel>("SyncConfirmTitle")->text(), QStringLiteral("Sync with Pixel 8?"));
    EXPECT_EQ(
        visibleChild<QLabel>("SyncConfirmText")->text(),
        QStringLiteral("You will get 1 host from the phone, and it gets the 2 on this computer, including "
                       "passwords and keys."));
    // The question sits right under the title: the pages take the height of the one shown, not that of the
    // code's page.
    auto* pages = dialog()->findChild<QStackedWidget*>(QStringLiteral("SyncPages"));
    ASSERT_NE(pages, nullptr);
    QCoreApplication::processEvents();
    QWidget* page = pages->currentWidget();
    // Wrapped text makes a page's height depend on its width, so heightForWidth is asked where the
    // page has it. The 2 is slack in pixels.
    EXPECT_LE(pages->height(),
              (page->hasHeightForWidth() ? page->heightForWidth(pages->width()) : page->sizeHint().height()) +
                  2);
    press("AllowButton");
    ASSERT_TRUE(waitForStage(SyncDialog::Stage::done));
    // The phone's host is merged before the answer is built, so the phone gets 2 + 1 = 3 hosts,
    // its own among them.
    EXPECT_EQ(visibleChild<QLabel>("SyncMessage")->text(),
              QStringLiteral("Received 1 host from Pixel 8, sent 3."));

    const Json result = phoneResult();
    EXPECT_EQ(result["probe"], 204);
    EXPECT_EQ(result["status"], 200);
    ASSERT_TRUE(result["payload"].is_object()) << result.dump();
    EXPECT_EQ(result["payload"]["hosts"].size(), 3u);
    ASSERT_EQ(world.store.hosts.size(), 3u);
    EXPECT_TRUE(std::any_of(world.store.hosts.begin(), world.store.hosts.end(),
                            [](const Host& h) { return h.name == QLatin1String("phone-box"); }));
    EXPECT_EQ(world.store.snippets.size(), 1u);
    press("DoneButton");
    await(std::move(opened));
    EXPECT_EQ(host().openCount(), 0);
}

TEST_F(SyncDialogTest, APhoneThatStoppedWaitingIsNotShownAsSynced) {
    SyncSession::Options options = loopbackOptions();
    options.answerWait = std::chrono::milliseconds(300);
    open(options);
    ASSERT_TRUE(waitForStage(SyncDialog::Stage::waiting));
    startPhone(phoneData("Pixel 8", {phoneHost("phone-box")}));
    ASSERT_TRUE(waitForStage(SyncDialog::Stage::confirm));
    // phoneResult returns after the phone has exited, so the press on Allow surely comes too late
    // for it.
    EXPECT_EQ(phoneResult()["status"], 408); // the user took longer than the phone waits
    press("AllowButton");
    ASSERT_TRUE(waitForStage(SyncDialog::Stage::failed));
    EXPECT_TRUE(dialog()->message().startsWith(
        QStringLiteral("Received 1 host from Pixel 8, but the phone did not get this computer's hosts")))
        << dialog()->message().toStdString();
    EXPECT_EQ(world.store.hosts.size(), 3u) << "what the phone sent is kept";
}

// The device's name and the counts: a blank name is "your phone", one host is singular, none is "0 hosts",
// and hosts older than the stored ones count as not received while every stored host is still sent.
TEST_F(SyncDialogTest, NamesAndCounts) {
    // A copy of the stored alpha with just the name and time changed. 1,000,000 microseconds is
    // one second after the epoch, which makes it the older of the two.
    Host older = world.store.hosts[0];
    older.name = QStringLiteral("alpha-from-phone");
    older.updatedAt = Timestamp::fromMicrosSinceEpoch(1'000'000);
    struct Case {
        const char* name;
        Json data;
        const char* title;
        const char* text;
        const char* message;
    };
    // Neither case adds a host, so the second one also starts from two stored hosts and both end
    // with 2 sent.
    const Case cases[] = {
        {"blank name, older host", phoneData("   ", {older}), "Sync with your phone?",
         "You will get 1 host from the phone, and it gets the 2 on this computer, including passwords and "
         "keys.",
         "Received 0 hosts from your phone, sent 2."},
        {"no hosts", phoneData("Tablet", {}), "Sync with Tablet?",
         "You will get 0 hosts from the phone, and it gets the 2 on this computer, including passwords and "
         "keys.",
         "Received 0 hosts from Tablet, sent 2."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        ASSERT_TRUE(waitForStage(SyncDialog::Stage::waiting));
        startPhone(c.data);
        ASSERT_TRUE(waitForStage(SyncDialog::Stage::confirm));
        EXPECT_EQ(visibleChild<QLabel>("SyncConfirmTitle")->text(), QString::fromUtf8(c.title));
        EXPECT_EQ(visibleChild<QLabel>("SyncConfirmText")->text(), QString::fromUtf8(c.text));
        press("AllowButton");
        ASSERT_TRUE(waitForStage(SyncDialog::Stage::done));
        EXPECT_EQ(visibleChild<QLabel>("SyncMessage")->text(), QString::fromUtf8(c.message));
        // Also waits for the phone to exit, which has to happen before the next case starts the
        // same QProcess again.
        EXPECT_EQ(phoneResult()["status"], 200);
        press("DoneButton");
        await(std::move(opened));
    }
    EXPECT_EQ(world.store.hosts[0].name, QStringLiteral("alpha")) << "the newer stored host was kept";
}

TEST_F(SyncDialogTest, DeclineRefusesThePhoneAndShowsANewCode) {
    open();
    ASSERT_TRUE(waitForStage(SyncDialog::Stage::waiting));
    const QString first = dialog()->uri();
    startPhone(phoneData("Pixel", {phoneHost("phone-box")}));
    ASSERT_TRUE(waitForStage(SyncDialog::Stage::confirm));
    press("DeclineButton");
    ASSERT_TRUE(waitForStage(SyncDialog::Stage::waiting));
    EXPECT_NE(dialog()->uri(), first);
    // An empty URI would also differ from the first one, so it is ruled out separately.
    EXPECT_FALSE(dialog()->uri().isEmpty());
    const Json result = phoneResult();
    EXPECT_EQ(result["status"], 403);
    EXPECT_EQ(world.store.hosts.size(), 2u) << "nothing was taken over";
    press("CancelButton");
    await(std::move(opened));
}

TEST_F(SyncDialogTest, UnreadableDataFailsAndTryAgainMakesANewCode) {
    open();
    ASSERT_TRUE(waitForStage(SyncDialog::Stage::waiting));
    const QString first = dialog()->uri();
    startPhone(phoneData("Pixel", {phoneHost("phone-box")}), "tamper");
    // The dialog fails without asking the user: no button was pressed, yet the phone gets the 403
    // checked below.
    ASSERT_TRUE(waitForStage(SyncDialog::Stage::failed));
    EXPECT_EQ(visibleChild<QLabel>("SyncFailedTitle")->text(), QStringLiteral("Not synced"));
    EXPECT_EQ(
        visibleChild<QLabel>("SyncMessage")->text(),
        QStringLiteral("The phone sent data this computer could not read. Scan the new code to try again."));
    EXPECT_EQ(phoneResult()["status"], 403);
    ASSERT_NE(visibleChild<QPushButton>("CloseButton"), nullptr);
    press("TryAgainButton");
    ASSERT_TRUE(waitForStage(SyncDialog::Stage::waiting));
    EXPECT_NE(dialog()->uri(), first);
    press("CancelButton");
    await(std::move(opened));
}

TEST_F(SyncDialogTest, ClosingWhileThePhoneWaitsRefusesIt) {
    open();
    ASSERT_TRUE(waitForStage(SyncDialog::Stage::waiting));
    startPhone(phoneData("Pixel", {phoneHost("phone-box")}));
    ASSERT_TRUE(waitForStage(SyncDialog::Stage::confirm));
    // Escape while the question is open counts as a refusal. The dialog is gone once opened has
    // finished, so the checks after it use the phone's report and the store.
    QTest::keyClick(dialog(), Qt::Key_Escape);
    await(std::move(opened));
    EXPECT_EQ(phoneResult()["status"], 403);
    EXPECT_EQ(world.store.hosts.size(), 2u);
}

TEST_F(SyncDialogTest, AnExpiredCodeIsReplaced) {
    // 1500 ms rounds up to two seconds, which is why the countdown starts at 0:02.
    open(loopbackOptions(1500ms));
    ASSERT_TRUE(waitForStage(SyncDialog::Stage::waiting));
    const QString first = dialog()->uri();
    EXPECT_EQ(visibleChild<QLabel>("SyncCountdown")->text(), QStringLiteral("New code in 0:02"));
    // The URI may be empty between two codes, so the poll asks for one that is both set and new.
    ASSERT_TRUE(waitUntil([&] { return !dialog()->uri().isEmpty() && dialog()->uri() != first; }, 10000));
    EXPECT_EQ(dialog()->stage(), SyncDialog::Stage::waiting);
    // 0:02 shows while more than 1000 ms are left, so this has to be read within the new code's
    // first half second.
    EXPECT_EQ(visibleChild<QLabel>("SyncCountdown")->text(), QStringLiteral("New code in 0:02"))
        << "the countdown starts again";
    // The picture has to change along with the session, or the phone would scan a code that has
    // expired.
    EXPECT_EQ(dialog()->findChild<QrCodeView*>()->text(), dialog()->uri());
    press("CancelButton");
    await(std::move(opened));
}

TEST_F(SyncDialogTest, AFailedStartSaysWhy) {
    SyncSession::Options options = loopbackOptions();
    options.bindAddress = QHostAddress(QStringLiteral("192.0.2.1")); // not an address of this computer
    open(options);
    ASSERT_TRUE(waitForStage(SyncDialog::Stage::failed));
    EXPECT_TRUE(visibleChild<QLabel>("SyncMessage")
                    ->text()
                    .startsWith(QStringLiteral("Could not start sync on this computer: ")))
        << visibleChild<QLabel>("SyncMessage")->text().toStdString();
    press("CloseButton");
    await(std::move(opened));
}

// The sidebar's "Sync with Phone" opens the dialog once the shell is shown.
TEST_F(SyncDialogTest, OpensFromTheSidebar) {
    // A second store over the same keychain and data directory, so the app loads what SetUp saved
    // and does not share world.store.
    AppStore fresh(world.keychain, world.data.path());
    BrisklaneApp app(world.frame, AppServices{fresh, world.pin, world.workspace, world.forwards, world.mcp,
                                              world.controller});
    app.setSyncOptions(loopbackOptions());
    await(app.start());
    ASSERT_NE(app.shell(), nullptr);
    auto* item = app.shell()->findChild<QAbstractButton*>(QStringLiteral("SyncItem"));
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->isEnabled());
    QTest::mouseClick(item, Qt::LeftButton);
    ASSERT_NE(dialog(), nullptr);
    ASSERT_TRUE(waitForStage(SyncDialog::Stage::waiting));
    QTest::keyClick(dialog(), Qt::Key_Escape);
    // Here the test does not hold the dialog's task, so it polls the overlay instead of awaiting
    // opened.
    EXPECT_TRUE(waitUntil([&] { return host().openCount() == 0; }));
}
