/*
 * Runs the import of hosts from an OpenSSH client configuration through the real dialog. The
 * fixture builds a temporary home with a config file and an encrypted key, and source() points a
 * dialog at them. One test reaches the dialog through the hosts panel; the others open it with
 * openCard, wait until it is loaded, and later await the same opening for its result. Rows are
 * addressed by index in the order of the Host blocks, so 0 is web, 1 is bastion and 2 is db.
 */
#include "hosts/ssh_import_dialog.h"
#include "shell/dialogs.h"
#include "shell/home_shell.h"
#include "shell/hosts_panel.h"
#include "shell/overlay_host.h"
#include "shell/panel_screens.h"
#include "shell/side_panel_area.h"
#include "support/sshd_fixture.h"
#include "support/test_support.h"
#include "ui_world.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace brisklane;
using namespace brisklane::test;

namespace {

constexpr const char* phrase = "open sesame";

class SshImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        world.showFrame();
        installPanelScreens(world.services(), world.pool);
        shell = new HomeShell(world.services());
        world.frame.setScreen(shell);
        world.controller.setDialogContext(&world.frame.overlay());
        ASSERT_TRUE(waitUntil([&] { return shell->isVisible(); }));

        // Neither ssh-keygen nor a plain file write creates missing parent directories, so .ssh
        // has to exist before the key and the config are written.
        QDir(home.path()).mkpath(QStringLiteral(".ssh"));
        SshdFixture::run(QStringLiteral("ssh-keygen"),
                         {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                          QStringLiteral("-N"), QString::fromLatin1(phrase), QStringLiteral("-f"),
                          keyPath()});
        // db depends on the two things the preview has to resolve: bastion, named by its alias in
        // ProxyJump, and the encrypted key made above. bastion has a port other than 22 so that a
        // lost port would show.
        writeFile(home.path() + QStringLiteral("/.ssh/config"),
                  "Host web\n  HostName web.internal\n  User deploy\n"
                  "Host bastion\n  HostName bastion.example\n  User jump\n  Port 2022\n"
                  "Host db\n  HostName db.internal\n  User dba\n  ProxyJump bastion\n  IdentityFile " +
                      keyPath().toUtf8() + "\n");
    }

    QString keyPath() const { return home.path() + QStringLiteral("/.ssh/id_db"); }
    // Starts from the current user's values, so that the ssh program stays the usual one, and
    // redirects just the config file and the home. A test may still change sshProgram on the copy
    // it gets.
    SshConfigSource source() const {
        SshConfigSource source = SshConfigSource::currentUser();
        source.configFile = home.path() + QStringLiteral("/.ssh/config");
        source.home = home.path();
        return source;
    }
    OverlayCard* card() { return world.frame.overlay().top(); }
    // Takes the first label found in the row as the name. The row must exist, since the lookup
    // result is used without a null check.
    QString nameShown(SshImportDialog* dialog, int index) {
        return dialog->findChild<QWidget*>(QStringLiteral("ImportRow_") + QString::number(index))
            ->findChildren<QLabel*>()
            .first()
            ->text();
    }

    UiWorld world;
    HomeShell* shell = nullptr;
    QTemporaryDir home;
};

} // namespace

TEST_F(SshImportTest, HostsPanelOffersTheImport) {
    world.controller.select(ShellController::hosts);
    auto* panel = qobject_cast<HostsPanel*>(shell->sidePanel()->currentPanel());
    ASSERT_NE(panel, nullptr);
    auto* button = panel->findChild<QAbstractButton*>(QStringLiteral("ImportSshConfigButton"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->toolTip(), QStringLiteral("Import from ~/.ssh/config"));
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_NE(qobject_cast<SshImportDialog*>(card()), nullptr);
    EXPECT_EQ(card()->accessibleName(), QStringLiteral("Import from ~/.ssh/config"));
    QTest::keyClick(card(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !card(); }));
}

TEST_F(SshImportTest, PreviewTicksJumpHostsAsksThePassphraseAndAdds) {
    // Same name, address and user as the web entry of the config, so that the plan finds it saved
    // already.
    Host saved;
    saved.name = QStringLiteral("web");
    saved.host = QStringLiteral("web.internal");
    saved.username = QStringLiteral("deploy");
    world.store.hosts.push_back(saved);
    world.saveStore();

    auto* dialog = new SshImportDialog(world.store, source());
    auto opening = openCard(world.frame.overlay(), dialog);
    // Loading runs the external ssh program, hence the generous 15 seconds. The plan and the rows
    // are read only after this.
    ASSERT_TRUE(waitUntil([&] { return dialog->isLoaded(); }, 15000));
    ASSERT_EQ(dialog->plan().candidates.size(), 3u);
    EXPECT_TRUE(dialog->errorText().isEmpty()) << dialog->errorText().toStdString();

    // web is saved already: shown unticked; ticking it shows the name it would get.
    EXPECT_FALSE(dialog->checkBox(0)->isChecked());
    EXPECT_TRUE(dialog->checkBox(1)->isChecked());
    EXPECT_TRUE(dialog->checkBox(2)->isChecked());
    auto labels = [&](int row) {
        QStringList texts;
        for (QLabel* label : dialog->findChild<QWidget*>(QStringLiteral("ImportRow_") + QString::number(row))
                                 ->findChildren<QLabel*>())
            texts.append(label->text());
        return texts;
    };
    EXPECT_TRUE(labels(0).contains(QStringLiteral("Already saved as web")));
    EXPECT_TRUE(labels(1).contains(QStringLiteral("jump@bastion.example:2022")));
    EXPECT_TRUE(labels(2).contains(QStringLiteral("Through: bastion")));
    // The temporary home holds no known_hosts file, so the row has to announce pinning instead of
    // a known key.
    EXPECT_TRUE(
        labels(2).contains(QStringLiteral("Host key: not in known_hosts, pinned at first connection")));
    // The name web is taken by the saved host, so a ticked row 0 shows the next free one. The
    // second click unticks it again, which leaves two hosts to import.
    dialog->checkBox(0)->click();
    EXPECT_EQ(nameShown(dialog, 0), QStringLiteral("web (2)"));
    dialog->checkBox(0)->click();

    // Unticking the jump host unticks the host behind it; ticking that one ticks its jump host again.
    dialog->checkBox(1)->click();
    EXPECT_FALSE(dialog->checkBox(2)->isChecked());
    // With db unticked no chosen host uses the key, so its passphrase is not asked. The field is
    // therefore looked up again after db is ticked.
    EXPECT_EQ(dialog->passphraseField(keyPath()), nullptr);
    dialog->checkBox(2)->click();
    EXPECT_TRUE(dialog->checkBox(1)->isChecked());

    // The encrypted key asks its passphrase; a wrong one keeps the dialog open and adds nothing.
    QLineEdit* passphrase = dialog->passphraseField(keyPath());
    ASSERT_NE(passphrase, nullptr);
    EXPECT_TRUE(passphrase->isVisible());
    EXPECT_EQ(passphrase->echoMode(), QLineEdit::Password);
    passphrase->setText(QStringLiteral("wrong"));
    QTest::mouseClick(dialog->importButton(), Qt::LeftButton);
    // errorText() was empty after loading, so a text appearing here comes from this attempt.
    ASSERT_TRUE(waitUntil([&] { return !dialog->errorText().isEmpty(); }));
    EXPECT_EQ(dialog->errorText(),
              QStringLiteral("The passphrase of ") + keyPath() + QStringLiteral(" is wrong"));
    EXPECT_EQ(world.store.hosts.size(), 1u);

    passphrase->setText(QString::fromLatin1(phrase));
    QTest::mouseClick(dialog->importButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !card(); }));
    // The card closes with the number of hosts added, as text: bastion and db make 2, and with the
    // saved web the store then holds 3.
    EXPECT_EQ(await(std::move(opening)), QStringLiteral("2"));
    ASSERT_EQ(world.store.hosts.size(), 3u);
    const Host* bastion = world.store.hostByNameOrId(QStringLiteral("bastion"));
    const Host* db = world.store.hostByNameOrId(QStringLiteral("db"));
    ASSERT_TRUE(bastion && db);
    EXPECT_EQ(bastion->port, 2022);
    // The alias in ProxyJump has become the id of the host added in the same import.
    EXPECT_EQ(db->jumpHostId, bastion->id);
    EXPECT_EQ(db->authType, AuthType::publicKey);
    EXPECT_EQ(db->privateKeyPassphrase, QString::fromLatin1(phrase));
    // bastion names no IdentityFile, so it falls back to password authentication.
    EXPECT_EQ(bastion->authType, AuthType::password);
}

TEST_F(SshImportTest, ReadFailuresAreShownAndNothingCanBeImported) {
    struct Case {
        const char* name;
        QByteArray config;
        bool sshMissing;
        const char* error; // the dialog's error line, or empty
        const char* line;  // a line the list shows
    };
    // The first case fails as a whole and fills the error line. In the other two ssh can be run,
    // so the reason appears in the list: x%z holds a percent sequence ssh rejects, and Host * is a
    // pattern that names no host.
    const Case cases[] = {
        {"no ssh", "Host web\n  HostName web.internal\n", true, "Could not run ", ""},
        {"broken alias", "Host bad\n  HostName x%z\n", false, "", "Not imported: bad: ssh -G bad failed"},
        {"no hosts", "Host *\n  User nobody\n", false, "", "No hosts found in your SSH configuration."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(home.path() + QStringLiteral("/.ssh/config"), c.config);
        SshConfigSource from = source();
        if (c.sshMissing)
            from.sshProgram = home.path() + QStringLiteral("/no-ssh");
        auto* dialog = new SshImportDialog(world.store, from);
        auto opening = openCard(world.frame.overlay(), dialog);
        ASSERT_TRUE(waitUntil([&] { return dialog->isLoaded(); }, 15000));
        if (*c.error)
            EXPECT_TRUE(dialog->errorText().startsWith(QString::fromLatin1(c.error)))
                << dialog->errorText().toStdString();
        else
            EXPECT_EQ(dialog->errorText(), QString());
        if (*c.line) {
            bool shown = false;
            for (QLabel* label : dialog->findChildren<QLabel*>())
                shown = shown || label->text().startsWith(QString::fromLatin1(c.line));
            EXPECT_TRUE(shown);
        }
        EXPECT_FALSE(dialog->importButton()->isEnabled());
        // Each round closes its card before the next one opens in the same overlay. A dismissed
        // dialog gives no value, unlike the count that a finished import returns.
        dialog->dismiss();
        EXPECT_EQ(await(std::move(opening)), std::nullopt);
    }
    EXPECT_TRUE(world.store.hosts.empty());
}
