// Renders the main screens offscreen in light and dark into PNG files, for people to look at after a change
// of the screens: scripts/screenshots DIR.

#include "account/account_avatar.h"
#include "account/account_button.h"
#include "account/account_screens.h"
#include "account/edit_profile_dialog.h"
#include "account/sign_in_dialog.h"
#include "app/brisklane_app.h"
#include "auth/auth_service.h"
#include "hosts/host_editor.h"
#include "hosts/sign_in_prompt.h"
#include "hosts/ssh_import_dialog.h"
#include "lock/lock_screen.h"
#include "lock/vault_error_screen.h"
#include "mcp/approval_listener.h"
#include "palette/command_palette.h"
#include "settings/appearance_tab.h"
#include "settings/mcp_client_card.h"
#include "settings/mcp_clients_section.h"
#include "settings/mcp_tab.h"
#include "settings/settings_dialog.h"
#include "settings/switch_row.h"
#include "sftp/sftp_pane.h"
#include "sftp/transfer_queue.h"
#include "shell/dialogs.h"
#include "shell/forwards_panel.h"
#include "shell/home_shell.h"
#include "shell/overlay_host.h"
#include "shell/panel_screens.h"
#include "shell/side_panel_area.h"
#include "shell/tab_layout.h"
#include "shell/title_bar.h"
#include "shell/workspace_view.h"
#include "ssh/session_recording.h"
#include "ssh/terminal_session.h"
#include "support/account_server.h"
#include "support/sshd_fixture.h"
#include "support/test_support.h"
#include "sync/sync_dialog.h"
#include "terminal/recording_player.h"
#include "terminal/terminal_pane.h"
#include "terminal/terminal_view.h"
#include "theme/app_style.h"
#include "theme/theme.h"
#include "ui_world.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <cstdio>

using namespace brisklane;
using namespace brisklane::test;

namespace {

// Waits by running the event loop, not by sleeping, so timers, repaints and pending network work
// go on meanwhile. Callers also use it to let a dismissed card finish closing or a connection
// attempt fail before they continue.
void settle() {
    // Animations (sidebar width, title bar) run 160 ms.
    QTest::qWait(260);
}

// Takes the picture of one state: waits, grabs the frame with its child widgets, draws `popup`
// over it if one is given, and writes NAME.png into `dir`. As the wait is in here, callers may
// change the screen right before the call. A file that cannot be written is reported on stderr and
// the run goes on with the next picture.
void save(QWidget& frame, const QString& dir, const QString& name, QWidget* popup = nullptr) {
    settle();
    QImage image = frame.grab().toImage();
    if (popup) {
        // An open menu is a window of its own, which grabbing the frame leaves out, so it is
        // painted on at its offset from the frame: a menu at (130, 90) over a frame at (100, 50)
        // lands at (30, 40). The painter ends with this block, before the image is saved.
        QPainter painter(&image);
        painter.drawPixmap(popup->pos() - frame.pos(), popup->grab());
    }
    const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    if (!image.save(path))
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    else
        std::printf("%s\n", qPrintable(path));
}

// Fills the store with the hosts, tunnels and snippets that the pictures show. The other functions
// reach the hosts by index (0 web-01, 1 web-02, 2 db-primary, 4 bastion) and the web tunnel as
// forwards[0], so a change of the order here changes what they open and edit.
void sampleStore(UiWorld& world) {
    const char* names[] = {"web-01", "web-02", "db-primary", "build-runner", "bastion"};
    const char* groups[] = {"prod", "prod", "prod", "ci", nullptr};
    for (int i = 0; i < 5; ++i) {
        Host& host = world.addHost(QString::fromLatin1(names[i]));
        // The null entry belongs to bastion, which stays without a group, so the hosts panel has
        // an ungrouped host to show as well.
        if (groups[i])
            host.group = QString::fromLatin1(groups[i]);
        host.username = i == 4 ? QStringLiteral("jump") : QStringLiteral("deploy");
        host.host = QStringLiteral("10.0.0.") + QString::number(11 + i);
        host.port = i == 3 ? 2222 : 22;
    }
    world.store.hosts[2].allowAi = true;
    PortForward web;
    web.hostId = world.store.hosts[0].id;
    web.bindPort = 8080;
    web.targetPort = 80;
    web.label = QStringLiteral("web admin");
    world.store.forwards.push_back(web);
    // A dynamic forward is a SOCKS proxy that learns its destination from the client of each
    // connection, so a bind port is enough and no target is set.
    PortForward socks;
    socks.hostId = world.store.hosts[4].id;
    socks.type = ForwardType::dynamic;
    socks.bindPort = 1080;
    world.store.forwards.push_back(socks);
    for (const char* command : {"uptime", "df -h", "journalctl -fu nginx"}) {
        Snippet s;
        s.name = QString::fromLatin1(command);
        s.command = QString::fromLatin1(command);
        world.store.snippets.push_back(s);
    }
    world.saveStore();
}

// The side panels, their editors and the file browser (against a real sshd when one can run here).
void showPanel(UiWorld& world, int section) {
    // Selects the section unless the panel is already open on it, so a repeated call leaves the
    // open panel as it is.
    if (!world.controller.panelOpen() || world.controller.section() != section)
        world.controller.select(section);
}

// The import from an OpenSSH configuration: a saved host, a jump chain, an encrypted key, a pinned key.
void renderSshImport(UiWorld& world, const QString& dir, const QString& suffix) {
    // A temporary home folder with its own .ssh, so that the import reads made-up files and not
    // those of whoever runs this. It is deleted when the function returns, which is after the
    // dialog has closed.
    QTemporaryDir home;
    const QString ssh = home.path() + QStringLiteral("/.ssh/");
    QDir().mkpath(ssh);
    // Makes a key pair NAME and NAME.pub in the temporary .ssh and returns the public line without
    // its newline. An empty passphrase gives an unencrypted key; ssh-keygen asks no question, as
    // the passphrase comes with -N and the file with -f.
    auto keygen = [&](const char* name, const char* type, const char* passphrase) {
        SshdFixture::run(QStringLiteral("ssh-keygen"),
                         {QStringLiteral("-q"), QStringLiteral("-t"), QString::fromLatin1(type),
                          QStringLiteral("-N"), QString::fromLatin1(passphrase), QStringLiteral("-f"),
                          ssh + QString::fromLatin1(name)});
        return readFile(ssh + QString::fromLatin1(name) + QStringLiteral(".pub")).trimmed();
    };
    keygen("id_ed25519", "ed25519", "");
    keygen("id_work", "ed25519", "work phrase");
    writeFile(ssh + QStringLiteral("known_hosts"), "10.0.0.21 " + keygen("host_key", "ed25519", "") + "\n");
    const QByteArray d = ssh.toUtf8();
    // Each block brings one case: bastion has the address and user of the saved host, app-01 has a
    // plain key and a known host key, app-02 goes through bastion with the encrypted key, and
    // legacy jumps through a host that has no block of its own. The last block applies to all of
    // them and points to the known_hosts file made above.
    writeFile(ssh + QStringLiteral("config"),
              "Host bastion\n  HostName 10.0.0.15\n  User jump\n"
              "Host app-01\n  HostName 10.0.0.21\n  User deploy\n  IdentityFile " +
                  d +
                  "id_ed25519\n"
                  "Host app-02\n  HostName 10.0.1.22\n  User deploy\n  ProxyJump bastion\n"
                  "  IdentityFile " +
                  d +
                  "id_work\n"
                  "Host legacy\n  HostName legacy.internal\n  Port 2222\n  User admin\n"
                  "  ProxyJump ops@gate.example:2200\n"
                  "Host *\n  UserKnownHostsFile " +
                  d + "known_hosts\n");
    // Starts from the current user's source and then moves both the configuration file and the
    // home folder to the temporary one, so that neither still points into the real home.
    SshConfigSource source = SshConfigSource::currentUser();
    source.configFile = ssh + QStringLiteral("config");
    source.home = home.path();
    auto* dialog = new SshImportDialog(world.store, source);
    // The pattern of the dialogs here: opening returns a pending result while the card stays on
    // the overlay, the picture is taken, the card is dismissed, and then the result is awaited.
    // Awaiting before the dismissal would wait for a card that nothing closes.
    auto opening = openCard(world.frame.overlay(), dialog);
    // The dialog reads the configuration in the background, so a picture taken at once could show
    // it still loading. The longer limit leaves time for that; when it runs out, the picture is
    // taken of whatever is there.
    waitUntil([&] { return dialog->isLoaded(); }, 15000);
    save(world.frame, dir, QStringLiteral("dialog-ssh-import") + suffix);
    dialog->dismiss();
    await(std::move(opening));
}

// The player of a recorded session, half-way through, with one damaged line named above the screen.
void renderRecordingPlayer(UiWorld& world, const QString& dir, const QString& suffix) {
    QTemporaryDir folder;
    double now = 0;
    QString path;
    {
        // The recorder asks the given function for the time, so the events get their times from
        // `now` and the recording takes no real time to make. The fixed date keeps the date of the
        // run out of it.
        auto recording = SessionRecording::open(folder.path(), QStringLiteral("web-01"),
                                                QDateTime(QDate(2026, 12, 17), QTime(9, 30)), 80, 18, {},
                                                [&now] { return now; });
        const char* lines[] = {
            "\x1B[1;32mdeploy@web-01\x1B[0m:\x1B[1;34m~\x1B[0m$ systemctl status nginx\r\n",
            "\x1B[1;32m\xE2\x97\x8F\x1B[0m nginx.service - A high performance web server\r\n",
            "     Loaded: loaded (/lib/systemd/system/nginx.service; enabled)\r\n",
            "     Active: \x1B[1;32mactive (running)\x1B[0m since Thu 2026-12-17 08:12:01 UTC\r\n",
            "   Main PID: 812 (nginx)\r\n",
            "\x1B[1;32mdeploy@web-01\x1B[0m:\x1B[1;34m~\x1B[0m$ df -h /\r\n",
            "Filesystem      Size  Used Avail Use% Mounted on\r\n/dev/vda1        40G   12G   26G  32% /\r\n",
            "\x1B[1;32mdeploy@web-01\x1B[0m:\x1B[1;34m~\x1B[0m$ ",
        };
        // Writes one event per entry and moves the clock on by 1.3 s after it: the eight entries
        // are stamped 0, 1.3, 2.6 and so on up to about 9.1 s.
        for (const char* line : lines) {
            recording->output(QByteArray(line));
            now += 1.3;
        }
        // The path is kept in a variable outside this block, as the recorder goes at the block's
        // end. It has to be gone, and its writes synced, before the file is opened again below to
        // add a line.
        path = recording->path();
    }
    LogFile::sync();
    // Appends an event that breaks off after its type, with no text and no closing bracket. It is
    // not valid JSON, so the player skips it and names the line, while the events before it still
    // play.
    QFile file(path);
    if (file.open(QIODevice::Append))
        file.write("[99,\"o\",\n");
    file.close();
    auto* player = new RecordingPlayer(world.store, world.pool, path);
    auto opening = openCard(world.frame.overlay(), player);
    // Seeks to the end of the recording, so the screen holds the output of both commands and the
    // last prompt. The player is not started, so nothing moves while the picture is taken.
    player->seek(player->duration());
    save(world.frame, dir, QStringLiteral("dialog-recording-player") + suffix);
    player->dismiss();
    await(std::move(opening));
}

// Renders the side panels with the dialogs that belong to them, then the file browser. Expects the
// HomeShell to be the frame's screen and the store to be filled by sampleStore(). Changes to the
// sample hosts that would disturb later connections are undone on the way.
void renderPanels(UiWorld& world, const QString& dir, const QString& suffix) {
    // The terminals of the earlier pictures would still fill the workspace beside the panels.
    // Closing index 0 moves the next tab to the front, so the loop ends when none is left.
    while (!world.workspace.tabs().empty())
        world.workspace.closeTab(0);
    showPanel(world, ShellController::hosts);
    save(world.frame, dir, QStringLiteral("panel-hosts") + suffix);
    auto editing = editHost(world.frame.overlay(), world.store, world.store.hosts[2].id);
    world.store.hosts[2].hostKeyFingerprint =
        QStringLiteral("SHA256:Jp3mXcV0v9qkq9Pq1f8y3V2R7oXfZ4cWb8m1Hq0sA2E");
    world.frame.overlay().top()->dismiss();
    await(std::move(editing));
    // Shown behind a jump host, and the jump host signing in with the agent; only while the editors are
    // open, so that the terminals of the other screens meet the same errors as before.
    world.store.hosts[2].jumpHostId = world.store.hosts[4].id;
    // Agent sign-in goes on bastion, the jump host, and not on db-primary: index 4 is the host
    // that index 2 now points to. The picture after the next one opens bastion itself and so shows
    // this setting too.
    world.store.hosts[4].authType = AuthType::agent;
    // Opened anew after the store was changed, so that this editor is built from the host with its
    // fingerprint and its jump host.
    editing = editHost(world.frame.overlay(), world.store, world.store.hosts[2].id);
    save(world.frame, dir, QStringLiteral("dialog-host-editor") + suffix);
    world.frame.overlay().top()->dismiss();
    await(std::move(editing));
    world.store.hosts[4].aiAllowCommands = {QStringLiteral("systemctl status *"),
                                            QStringLiteral("journalctl -u * --no-pager")};
    world.store.hosts[4].aiDenyCommands = {QStringLiteral("rm -rf *")};
    editing = editHost(world.frame.overlay(), world.store, world.store.hosts[4].id);
    save(world.frame, dir, QStringLiteral("dialog-host-editor-agent") + suffix);
    // Scrolled down to the switches, with AI access on.
    if (auto* allowAi =
            world.frame.overlay().top()->findChild<QAbstractButton*>(QStringLiteral("AllowAiSwitch")))
        allowAi->click();
    // Turning the switch on can change the height of the form. The scroll bar's maximum is right
    // once the layout has followed, so it is read after this wait.
    settle();
    if (auto* scroll = world.frame.overlay().top()->findChild<QScrollArea*>())
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    save(world.frame, dir, QStringLiteral("dialog-host-editor-switches") + suffix);
    world.frame.overlay().top()->dismiss();
    await(std::move(editing));
    // Takes back the jump host and the agent sign-in, the two settings that decide how a
    // connection is made. The fingerprint and the command patterns are left in the store.
    world.store.hosts[2].jumpHostId.reset();
    world.store.hosts[4].authType = AuthType::password;

    renderSshImport(world, dir, suffix);
    renderRecordingPlayer(world, dir, suffix);

    showPanel(world, ShellController::snippets);
    save(world.frame, dir, QStringLiteral("panel-snippets") + suffix);

    showPanel(world, ShellController::tunnels);
    save(world.frame, dir, QStringLiteral("panel-tunnels") + suffix);
    // A tunnel that failed to start, its error under the row: the host is a closed port on loopback while
    // it starts.
    {
        // A reference into the store, so the tunnel finds the changed address there when it
        // starts. The pair below holds copies of the old values, which would otherwise be lost
        // with the first assignment.
        Host& host = world.store.hosts[0];
        const std::pair<QString, int> address{host.host, host.port};
        host.host = QStringLiteral("127.0.0.1");
        host.port = int(freePort());
        // Awaited to its end before the address is put back: the attempt has to fail against the
        // closed port, and an earlier restore could send it to the sample address.
        await(world.forwards.start(world.store.forwards[0]));
        std::tie(host.host, host.port) = address;
        world.saveStore();
        save(world.frame, dir, QStringLiteral("panel-tunnels-error") + suffix);
        // The tunnel is stopped after its picture, so that the failed start does not carry over
        // into the editor's picture that follows.
        await(world.forwards.stop(world.store.forwards[0].id));
    }
    // The frame's screen is known to be the HomeShell that renderTheme() set, hence the
    // static_cast. What the side panel shows is checked at run time: if it is another panel, the
    // cast gives null and the editor's picture is left out.
    auto* tunnels = qobject_cast<ForwardsPanel*>(
        static_cast<HomeShell*>(world.frame.screen())->sidePanel()->currentPanel());
    if (tunnels) {
        tunnels->editForward(world.store.forwards[0].id);
        save(world.frame, dir, QStringLiteral("dialog-tunnel-editor") + suffix);
        world.frame.overlay().top()->dismiss();
        // Nothing from editForward() is kept here that could be awaited, so the event loop runs
        // for a moment to let the editor close before the panel changes.
        QTest::qWait(50);
    }

    showPanel(world, ShellController::sftp);
    // Without an sshd the browser is opened on a sample host and pictured in whatever state it has
    // after half a second. The function then returns, so the pictures of the queue and of the
    // split browser are not written.
    if (!SshdFixture::skipReason().isEmpty()) {
        world.workspace.openSftp(world.store.hosts[0].id);
        QTest::qWait(500);
        save(world.frame, dir, QStringLiteral("sftp") + suffix);
        return;
    }
    // The server is a local of this function and has to outlive the panes connected to it, which
    // is why the tabs are closed at the end of the function and not by the caller.
    SshdFixture sshd;
    Host lab = sshd.host();
    lab.name = QStringLiteral("lab");
    await(world.store.upsertHost(lab));
    const QString home = QStringLiteral("/home/") + QString::fromLatin1(SshdFixture::user);
    const QString sample = home + QStringLiteral("/screenshot-sample");
    // Builds the folder that the browser shows. It is removed first, so the light and the dark run
    // start from the same files. notes.txt gets 1536 bytes (1.5 KiB) and app.bin 3145728 (3 x 1024
    // x 1024, 3 MiB), to show different size units. The chown at the end gives the files to the
    // account that the pane signs in with.
    SshdFixture::run(
        QStringLiteral("sh"),
        {QStringLiteral("-c"),
         QStringLiteral("rm -rf '") + sample + QStringLiteral("' && mkdir -p '") + sample +
             QStringLiteral("/releases' '") + sample + QStringLiteral("/logs' && cd '") + sample +
             QStringLiteral("' && head -c 1536 /dev/urandom > notes.txt && head -c 3145728 "
                            "/dev/urandom > app.bin && tar czf site.tar.gz notes.txt && "
                            "printf 'echo hi\n' > deploy.sh && chmod 755 deploy.sh && chown -R ") +
             QString::fromLatin1(SshdFixture::user) + QStringLiteral(" .")});
    world.workspace.openSftp(lab.id);
    // The tab just opened is the last one, and its root is still a leaf that holds the single
    // pane. The workspace knows the pane by its id; the widget is looked up with that id in the
    // shell.
    const QString paneId = world.workspace.tabs().back()->root->pane->id;
    auto* pane = qobject_cast<SftpPane*>(
        static_cast<HomeShell*>(world.frame.screen())->workspaceView()->paneView(paneId));
    if (!pane)
        return;
    // The pane first lists a folder of its own choice. Waiting until it has a path and is no
    // longer loading keeps that listing from overlapping with the one of the sample folder.
    waitUntil([&] { return !pane->loading() && !pane->currentPath().isEmpty(); }, 15000);
    await(pane->open(sample));
    for (const RemoteEntry& entry : pane->entries()) {
        if (entry.name() == QStringLiteral("app.bin"))
            pane->select(entry.path(), false);
    }
    save(world.frame, dir, QStringLiteral("sftp") + suffix);
    {
        // The transfer queue's panel: done, failed and paused items.
        QTemporaryDir downloads;
        TransferQueue& queue = pane->queue();
        // With one transfer at a time, app.bin would hold the queue's place for as long as it
        // runs. It is added first and paused at once, so the smaller files behind it get their
        // turn.
        queue.setLimit(1);
        // The size given is that of app.bin as created above, 3145728 bytes. The other files are
        // added without a size.
        const int paused = queue.add(TransferQueue::Direction::download,
                                     QDir(downloads.path()).filePath(QStringLiteral("app.bin")),
                                     sample + QStringLiteral("/app.bin"), 3145728);
        queue.pause(paused);
        // missing.log is not in the sample folder, so its download fails and gives the picture its
        // failed item, while the other three exist and can finish.
        for (const char* name : {"notes.txt", "deploy.sh", "missing.log", "site.tar.gz"})
            queue.add(TransferQueue::Direction::download,
                      QDir(downloads.path()).filePath(QLatin1String(name)),
                      sample + QLatin1Char('/') + QLatin1String(name));
        // The queue counts as idle although the paused item is still in it; otherwise this wait
        // would run to its limit. The short wait after it lets the panel show the final states.
        waitUntil([&] { return queue.idle(); }, 15000);
        QTest::qWait(200);
        save(world.frame, dir, QStringLiteral("sftp-queue") + suffix);
        // Cancelling ends the paused item, and clearing then takes the ended ones off the list.
        // Both come before the end of the block, where the download folder is deleted, and leave
        // the queue empty for the split pictures.
        queue.cancelAll();
        queue.clearFinished();
        QTest::qWait(100);
    }
    // Split in two beside the open panel, then narrowed down: the detail columns give way to the names.
    if (world.workspace.split(false, PaneKind::sftp)) {
        // After the split the tab's root is no longer a leaf: it holds two children, and the new
        // browser is the second. It loads on its own, so it is waited for and sent to the sample
        // folder like the first one.
        WorkspaceTab& tab = *world.workspace.tabs().back();
        auto* shell = static_cast<HomeShell*>(world.frame.screen());
        auto* second = qobject_cast<SftpPane*>(shell->workspaceView()->paneView(tab.root->second->pane->id));
        if (second) {
            waitUntil([&] { return !second->loading() && !second->currentPath().isEmpty(); }, 15000);
            await(second->open(sample));
            save(world.frame, dir, QStringLiteral("sftp-split") + suffix);
            if (TabLayout* layout =
                    shell->workspaceView()->layoutAt(int(world.workspace.tabs().size()) - 1)) {
                // The ratio is written straight into the tab's data, which the widgets do not
                // watch. Without the rebuild the picture would still show the even split.
                tab.root->ratio = 0.72;
                layout->rebuild();
                save(world.frame, dir, QStringLiteral("sftp-split-narrow") + suffix);
            }
        }
    }
    SshdFixture::run(QStringLiteral("rm"), {QStringLiteral("-rf"), sample});
    // Closes the browsers while the local sshd is still running, and leaves an empty workspace to
    // the screens that follow.
    while (!world.workspace.tabs().empty())
        world.workspace.closeTab(0);
}

// The approval prompt, the sync dialog waiting for the phone, and the settings page.
void renderAiScreens(UiWorld& world, const QString& dir, const QString& suffix) {
    OverlayHost& host = world.frame.overlay();
    {
        // The listener is what puts the broker's questions on the overlay, so it must exist before
        // ask() is called and stay until the answer is in. The block ends its life before the sync
        // dialog opens.
        ApprovalListener listener(
            world.broker, [&host] { return &host; }, nullptr);
        auto asking = world.broker.ask(ApprovalRequest(
            QStringLiteral("Claude Desktop"), QStringLiteral("exec"), QStringLiteral("web-02"),
            QStringLiteral("cd /srv/app && git pull --ff-only && systemctl restart app.service")));
        save(world.frame, dir, QStringLiteral("dialog-approval") + suffix);
        // The question stays pending until somebody answers it, so the button is clicked as a user
        // would; the await below then has a result to return.
        if (auto* deny = host.top()->findChild<QPushButton*>(QStringLiteral("DenyButton")))
            deny->click();
        await(std::move(asking));
    }

    SyncSession::Options options;
    // The session listens on loopback alone and is told of a made-up network interface. The dialog
    // thus shows the same address on whichever machine this runs, and no other device can reach
    // the session.
    options.bindAddress = QHostAddress::LocalHost;
    options.interfaces = [] {
        return QList<NetInterface>{{QStringLiteral("eth0"), {QHostAddress(QStringLiteral("192.168.1.23"))}}};
    };
    auto syncing = openSync(host, world.store, options);
    // Opening the dialog starts work that ends in the waiting stage. The cast gives null while
    // something else is on top, and the condition then counts as not yet met.
    waitUntil([&] {
        auto* dialog = qobject_cast<SyncDialog*>(host.top());
        return dialog && dialog->stage() == SyncDialog::Stage::waiting;
    });
    save(world.frame, dir, QStringLiteral("dialog-sync") + suffix);
    host.top()->dismiss();
    await(std::move(syncing));

    // The settings page on each of its tabs; the MCP tab a second time scrolled down to the AI app set-up.
    SettingsServices services{world.store, world.pin, world.mcp, world.controller,
                              [&world] { return world.config.path(); }};
    services.bridgePath = QCoreApplication::applicationFilePath();
    const std::pair<SettingsTab, const char*> tabs[] = {{SettingsTab::appearance, "settings-appearance"},
                                                        {SettingsTab::security, "settings-security"},
                                                        {SettingsTab::mcp, "settings-mcp"},
                                                        {SettingsTab::account, "settings-account"}};
    // The page is opened afresh for each tab, so one picture does not inherit the scroll position
    // or an opened section of the one before. These services have no `auth` set; the signed-in
    // Account tab is rendered in renderAccountScreens().
    for (const auto& [tab, name] : tabs) {
        openSettings(host, services, tab);
        save(world.frame, dir, QString::fromLatin1(name) + suffix);
        host.top()->dismiss();
        settle();
    }
    // The Appearance tab scrolled down to the sessions' switches.
    openSettings(host, services, SettingsTab::appearance);
    if (auto* dialog = qobject_cast<SettingsDialog*>(host.top())) {
        // The page needs its final layout before it can be scrolled to a widget: a position worked
        // out earlier would belong to other sizes.
        settle();
        dialog->appearance()->ensureWidgetVisible(dialog->appearance()->restoreTabs(), 0, 0);
    }
    save(world.frame, dir, QStringLiteral("settings-appearance-sessions") + suffix);
    host.top()->dismiss();
    settle();

    // The MCP tab with the server running, scrolled down to the AI app set-up.
    world.store.settings.mcpPort = freePort();
    // The port has to be in the settings before the server starts. A free one is taken so that the
    // start does not clash with another program on the machine.
    await(world.mcp.start());
    openSettings(host, services, SettingsTab::mcp);
    if (auto* dialog = qobject_cast<SettingsDialog*>(host.top())) {
        if (McpClientCard* card = dialog->mcp()->clientsSection()->card(QStringLiteral("Claude Desktop"))) {
            // Opens the card's configuration, which makes the card taller. The wait lets the
            // layout take the new height, so that the scrolling after it brings the whole card
            // into view as far as it fits.
            card->findChild<QPushButton*>(QStringLiteral("ConfigToggle"))->click();
            settle();
            dialog->mcp()->ensureWidgetVisible(card, 0, 0);
        }
    }
    save(world.frame, dir, QStringLiteral("settings-mcp-clients") + suffix);
    host.top()->dismiss();
    // The server is stopped once the page is closed, so the account screens that follow run
    // without it.
    await(world.mcp.stop());
    settle();
}

// The account: the sign-in dialog in code and password mode, the account menu and the profile editor.
void renderAccountScreens(UiWorld& world, AuthService& auth, const QString& dir, const QString& suffix) {
    OverlayHost& host = world.frame.overlay();
    auto signingIn = showSignIn(host, auth);
    auto* dialog = qobject_cast<SignInDialog*>(host.top());
    // The dialog asks the account server for its sign-in providers and is ready once the answer is
    // there. The server is the local one that renderTheme() sets up, so no outside service is
    // involved.
    waitUntil([&] { return dialog->providers().has_value(); });
    auto* email = dialog->findChild<QLineEdit*>(QStringLiteral("EmailField"));
    email->setText(QStringLiteral("ann@example.com"));
    dialog->findChild<QPushButton*>(QStringLiteral("MainButton"))->click();
    // A code request id shows that the server has accepted the address and the dialog has moved on
    // to asking for the code, which is the state to picture.
    waitUntil([&] { return dialog->codeRequestId().has_value(); });
    save(world.frame, dir, QStringLiteral("dialog-sign-in-code") + suffix);
    dialog->findChild<QPushButton*>(QStringLiteral("ModeButton"))->click();
    // The address is entered again after the change of mode, so the password attempt does not
    // depend on what the change does to the field.
    email->setText(QStringLiteral("ann@example.com"));
    // A wrong password on purpose: the account on the local server has "pw one", so the attempt is
    // refused and the picture shows the dialog with its error.
    dialog->findChild<QLineEdit*>(QStringLiteral("SecretField"))->setText(QStringLiteral("not it"));
    dialog->findChild<QPushButton*>(QStringLiteral("MainButton"))->click();
    waitUntil([&] { return dialog->error().has_value(); });
    save(world.frame, dir, QStringLiteral("dialog-sign-in-password") + suffix);
    dialog->dismiss();
    await(std::move(signingIn));

    // This time the password matches the account, so the client is really signed in, and the menu,
    // the profile editor and the settings page have a user to show.
    await(auth.signInWithPassword(QStringLiteral("ann@example.com"), QStringLiteral("pw one")));
    auto* button = world.frame.titleBar().accountSlot()->findChild<AccountButton*>();
    if (button) {
        button->toggleMenu();
        QTest::qWait(100);
        // The menu is passed along as the popup, since it is a window of its own. It must still be
        // open when save() grabs it and is hidden afterwards.
        save(world.frame, dir, QStringLiteral("menu-account") + suffix, button->menu());
        button->menu()->hide();
    }

    // With a photo.
    QImage photo(160, 160, QImage::Format_ARGB32);
    {
        QPainter painter(&photo);
        QLinearGradient sky(0, 0, 0, 160);
        sky.setColorAt(0, QColor(0x7d, 0xd3, 0xfc));
        sky.setColorAt(1, QColor(0x1e, 0x40, 0xaf));
        // A new QImage has undefined pixels. This fill covers the whole 160 x 160 area, so none of
        // them shows through.
        painter.fillRect(photo.rect(), sky);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xfd, 0xe6, 0x8a));
        painter.drawEllipse(QRectF(50, 28, 60, 60));
        painter.setBrush(QColor(0x0f, 0x76, 0x6e));
        // The ellipse reaches from y 100 to 210, past the lower edge at 160, so the image cuts it
        // off and it looks like shoulders below the head.
        painter.drawEllipse(QRectF(20, 100, 120, 110));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The photo is encoded in memory and then written to a file, as the profile update takes a
    // path. The painter had to end with its block before this, so that the drawing is complete.
    photo.save(&buffer, "PNG");
    QTemporaryDir files;
    const QString path = files.filePath(QStringLiteral("ann.png"));
    writeFile(path, bytes);
    await(auth.updateProfile(std::nullopt, path));
    auto editing = editProfile(host, auth);
    // The avatar loads the photo after the editor is already open, so the picture waits until it
    // is the photo that is shown and not a substitute for it.
    waitUntil([&] {
        auto* avatar = host.top()->findChild<AccountAvatar*>();
        return avatar && avatar->shows() == AccountAvatar::Shows::photo;
    });
    save(world.frame, dir, QStringLiteral("dialog-edit-profile") + suffix);
    host.top()->dismiss();
    await(std::move(editing));

    // The settings page's Account tab while signed in.
    SettingsServices services{world.store, world.pin, world.mcp, world.controller,
                              [&world] { return world.config.path(); }};
    // With the account service set, the Account tab shows the signed-in user; the settings pages
    // rendered earlier were opened without it.
    services.auth = &auth;
    openSettings(host, services, SettingsTab::account);
    waitUntil([&] {
        auto* avatar = host.top()->findChild<AccountAvatar*>();
        return avatar && avatar->shows() == AccountAvatar::Shows::photo;
    });
    save(world.frame, dir, QStringLiteral("settings-account-signed-in") + suffix);
    host.top()->dismiss();
    settle();
    auth.signOut();
}

// Renders the whole set for one brightness in a world of its own, so nothing carries over from one
// theme to the next. The order matters: lock screens come before the full title bar, pictures of
// terminals before renderPanels(), which closes the tabs, and the account screens last, as they
// sign in.
void renderTheme(Brightness brightness, const QString& dir) {
    const QString suffix =
        brightness == Brightness::dark ? QStringLiteral("-dark") : QStringLiteral("-light");
    UiWorld world;
    // The mode is stored and applied before the frame is shown, so the first picture is already in
    // the right colours.
    world.store.settings.themeMode = brightness == Brightness::dark ? ThemeMode::dark : ThemeMode::light;
    world.applyTheme();
    sampleStore(world);
    world.showFrame();

    // Lock screen, with the reduced title bar.
    LockScreen::Checks checks;
    // The check refuses whatever is entered, so the screen cannot unlock while it is pictured.
    checks.verify = [](QString) -> QCoro::Task<bool> { co_return false; };
    world.frame.setScreen(new LockScreen(std::move(checks)));
    save(world.frame, dir, QStringLiteral("lock") + suffix);

    world.frame.setScreen(new VaultErrorScreen(
        QStringLiteral("The vault (vault.bin) cannot be decrypted: the file is damaged or the key is wrong."),
        QStringLiteral("/home/user/.local/share/Brisklane/Brisklane")));
    save(world.frame, dir, QStringLiteral("vault-error") + suffix);

    // The home shell: empty state first.
    const ShellServices services = world.services();
    world.frame.titleBar().enterFullMode(services);
    installPanelScreens(services, world.pool);
    // Declared before `auth`, so it is destroyed after it: the client does not outlive the server
    // it talks to. Both are younger than `world` and go before it, which matters for the widgets
    // in the frame that use `auth`.
    AccountServer accounts;
    accounts.users.push_back({{"id", "u1"},
                              {"email", "ann@example.com"},
                              {"password", "pw one"},
                              {"name", "Ann Lee"},
                              {"avatar", ""},
                              {"collectionId", "_pb_users_auth_"}});
    for (const char* provider : {"google", "apple", "github"})
        accounts.providers.push_back(
            {{"name", provider}, {"authURL", "https://example.com/?r="}, {"codeVerifier", "v"}});
    // The client's base address is that of the local server, so sign-in, profile and photo
    // requests stay on this machine.
    AuthService auth(world.store, AuthService::Options{.base = accounts.base()});
    installAccountScreens(world.controller, auth, world.frame.titleBar());
    world.frame.setScreen(new HomeShell(services));
    world.controller.setDialogContext(&world.frame.overlay());
    save(world.frame, dir, QStringLiteral("empty") + suffix);

    // Two tabs, the second split side by side. A terminal connects as it opens: the sample hosts' made-up
    // addresses are swapped for a closed port on loopback meanwhile, so that nothing leaves this machine.
    {
        // Keeps the real sample addresses in the order of the hosts. They are put back by index
        // further down, so no host may be added, removed or moved in between.
        std::vector<std::pair<QString, int>> addresses;
        for (Host& host : world.store.hosts) {
            addresses.emplace_back(host.host, host.port);
            host.host = QStringLiteral("127.0.0.1");
            host.port = int(freePort());
        }
        world.workspace.openTerminal(world.store.hosts[0].id);
        world.workspace.openTerminal(world.store.hosts[2].id);
        world.workspace.split(false);
        settle(); // the connection attempts have failed
        for (std::size_t i = 0; i < addresses.size(); ++i)
            std::tie(world.store.hosts[i].host, world.store.hosts[i].port) = addresses[i];
        world.saveStore(); // the panels show the addresses again
    }
    save(world.frame, dir, QStringLiteral("shell-tabs-split") + suffix);

    // The focused terminal with a sample session: colours, a selection and a search.
    {
        auto* home = static_cast<HomeShell*>(world.frame.screen());
        const WorkspaceTab& tab = *world.workspace.tabs()[std::size_t(world.workspace.activeIndex())];
        auto* pane = qobject_cast<TerminalPane*>(home->workspaceView()->paneView(tab.focusedPaneId));
        if (pane) {
            // The pane's own connection failed on the closed port, so the session has no server
            // behind it. The sample bytes are handed to it as if they had been received, and their
            // first sequences clear the error text off the screen.
            TerminalSession& session = *pane->view()->session();
            session.receiveOutput(
                "\x1B[2J\x1B[H\x1B[1;32mdeploy@web-02\x1B[0m:\x1B[1;34m~/app\x1B[0m$ ls --color\r\n"
                "\x1B[1;34mconfig\x1B[0m  \x1B[1;34mlogs\x1B[0m  \x1B[1;32mrun.sh\x1B[0m  README.md  "
                "\x1B[31mcore.dump\x1B[0m  \x1B[36mcurrent -> releases/42\x1B[0m\r\n"
                "\x1B[1;32mdeploy@web-02\x1B[0m:\x1B[1;34m~/app\x1B[0m$ tail -n 4 logs/app.log\r\n"
                "12:00:01 \x1B[32mINFO\x1B[0m  worker started (pid 4242)\r\n"
                "12:00:07 \x1B[33mWARN\x1B[0m  slow query: 812 ms\r\n"
                "12:00:09 \x1B[31;1mERROR\x1B[0m connection reset by peer\r\n"
                "12:00:12 \x1B[32mINFO\x1B[0m  worker started (pid 4251)\r\n"
                "\x1B[1;32mdeploy@web-02\x1B[0m:\x1B[1;34m~/app\x1B[0m$ for i in $(seq 0 15); do ...; "
                "done\r\n");
            QByteArray palette;
            // Draws a strip of the first 16 colours: "48;5;N" sets the background to colour N, and
            // the three spaces after it show it. The strip is 16 x 3 = 48 columns wide.
            for (int i = 0; i < 16; ++i)
                palette += "\x1B[48;5;" + QByteArray::number(i) + "m   ";
            session.receiveOutput(palette + "\x1B[0m\r\n\x1B[4munderlined\x1B[0m \x1B[7minverse\x1B[0m "
                                            "\x1B[3mitalic\x1B[0m \x1B[9mstruck\x1B[0m\r\n"
                                            "\x1B[1;32mdeploy@web-02\x1B[0m:\x1B[1;34m~/app\x1B[0m$ ");
            pane->view()->selectScreen(4, 9, 4, 34);
            pane->view()->openSearch();
            // The word occurs in two of the log lines above, so the search has more than one match
            // to show.
            pane->view()->searchField()->setText(QStringLiteral("worker"));
            pane->view()->flushFrame();
            save(world.frame, dir, QStringLiteral("terminal") + suffix);
            pane->view()->closeSearch();
            pane->view()->clearSelection();

            // Commands the shell marked (succeeded, failed, running) and a line an AI typed, with its bar.
            const QByteArray prompt = "\x1B]133;A\x07\x1B[1;32mdeploy@web-02\x1B[0m:\x1B[1;34m~/app\x1B[0m$ "
                                      "\x1B]133;B\x07";
            // Mark A starts a prompt and B ends it, C starts a command's output, and D ends it
            // with the exit code: 0 for systemctl, 1 for cat. Literals are split after \x07 where
            // a hex digit follows, as in "\x07" "active", because the escape would otherwise take
            // in the a and c. The last prompt is left open for the line below.
            session.receiveOutput("\x1B[2J\x1B[H" + prompt +
                                  "systemctl is-active nginx\r\n\x1B]133;C\x07"
                                  "active\r\n\x1B]133;D;0\x07" +
                                  prompt +
                                  "cat /etc/app.conf\r\n\x1B]133;C\x07"
                                  "cat: /etc/app.conf: No such file or "
                                  "directory\r\n\x1B]133;D;1\x07" +
                                  prompt);
            session.sendFromAi(QStringLiteral("Claude"), QString()); // tags the line (no shell: nothing goes)
            // Comes after sendFromAi(), so that the echoed command lands on the line tagged as the
            // AI's. journalctl gets a C mark and no D, which leaves it as the running command.
            session.receiveOutput("df -h /\r\n\x1B]133;C\x07"
                                  "Filesystem      Size  Used Avail Use% Mounted on\r\n"
                                  "/dev/sda1        40G   18G   20G  48% /\r\n\x1B]133;D;0\x07" +
                                  prompt + "journalctl -f -u app\r\n\x1B]133;C\x07-- Logs begin --\r\n");
            pane->view()->flushFrame();
            save(world.frame, dir, QStringLiteral("terminal-marks") + suffix);
            session.setAiBarTime(std::chrono::milliseconds(0)); // the bar goes
            settle();

            // Typing into both panes of the tab, and a snippet's placeholders asked before it is sent.
            world.workspace.setBroadcast(*world.workspace.tabs()[std::size_t(world.workspace.activeIndex())],
                                         true);
            save(world.frame, dir, QStringLiteral("shell-broadcast") + suffix);
            auto asking =
                askValues(world.frame.overlay(), QStringLiteral("Deploy branch"),
                          {QStringLiteral("branch"), QStringLiteral("environment")}, QStringLiteral("Run"));
            save(world.frame, dir, QStringLiteral("dialog-snippet-values") + suffix);
            world.frame.overlay().top()->dismiss();
            await(std::move(asking));
            // Broadcast is switched off again, so its marking is gone from the later pictures of
            // this tab.
            world.workspace.setBroadcast(*world.workspace.tabs()[std::size_t(world.workspace.activeIndex())],
                                         false);
        }
    }

    world.controller.toggleSidebar();
    world.controller.togglePanel();
    save(world.frame, dir, QStringLiteral("shell-collapsed") + suffix);
    // Both calls are toggles and set no fixed state, so the same pair is repeated to bring the
    // sidebar and the panel back.
    world.controller.toggleSidebar();
    world.controller.togglePanel();

    // This just asks the question: the deletion would be up to the caller, so the host stays in
    // the store.
    auto pending = confirm(world.frame.overlay(), QStringLiteral("Delete web-01?"),
                           QStringLiteral("Removes the host and its saved credentials."));
    save(world.frame, dir, QStringLiteral("dialog-confirm") + suffix);
    world.frame.overlay().top()->dismiss();
    await(std::move(pending));

    auto clash = askOnClash(world.frame.overlay(), QStringLiteral("report.txt"),
                            QStringLiteral("/home/ann/releases"), true);
    save(world.frame, dir, QStringLiteral("dialog-clash") + suffix);
    world.frame.overlay().top()->dismiss();
    await(std::move(clash));

    // The editor on a file that is not UTF-8, then one with edits being closed.
    const SaveText noSave = [](QString) -> QCoro::Task<QString> { co_return QString(); };
    // The U+FFFD in the sample is what decoding leaves of a byte that is not UTF-8, such as the
    // single Latin-1 byte for an accented e at the end of that word.
    auto readOnly = editText(
        world.frame.overlay(), QStringLiteral("/etc/latin1.conf"), QStringLiteral("caf\uFFFD = 1\n"), noSave,
        QStringLiteral("Read-only: this file is not UTF-8 text, and saving it here would "
                       "change its bytes."));
    save(world.frame, dir, QStringLiteral("dialog-editor-readonly") + suffix);
    world.frame.overlay().top()->dismiss();
    await(std::move(readOnly));
    auto edited =
        editText(world.frame.overlay(), QStringLiteral("/etc/motd"), QStringLiteral("Welcome\n"), noSave);
    if (auto* editorField =
            world.frame.overlay().top()->findChild<QPlainTextEdit*>(QStringLiteral("EditorField")))
        editorField->appendPlainText(QStringLiteral("Maintenance on Friday"));
    // With the text changed, dismissing does not close the editor but opens the question whether
    // to discard the edits. That question is pictured, and its button then lets the editor close,
    // so the await can finish.
    world.frame.overlay().top()->dismiss();
    QTest::qWait(50);
    save(world.frame, dir, QStringLiteral("dialog-discard") + suffix);
    world.frame.overlay().top()->findChild<QPushButton*>(QStringLiteral("DiscardButton"))->click();
    await(std::move(edited));

    auto prompt =
        promptText(world.frame.overlay(), QStringLiteral("Permissions (octal)"), QStringLiteral("0644"));
    save(world.frame, dir, QStringLiteral("dialog-prompt") + suffix);
    world.frame.overlay().top()->dismiss();
    await(std::move(prompt));

    SshPromptRequest code;
    code.hostName = QStringLiteral("db-primary");
    code.address = QStringLiteral("10.0.0.13");
    code.instruction = QStringLiteral("Enter the code from your authenticator app.");
    code.prompts = {{QStringLiteral("Verification code: "), false}};
    auto signIn = askSignInPrompts(world.frame.overlay(), code);
    save(world.frame, dir, QStringLiteral("dialog-ssh-code") + suffix);
    world.frame.overlay().top()->dismiss();
    await(std::move(signIn));

    // The View menu, open.
    QMenuBar* bar = world.frame.titleBar().menuBar();
    // The menus are found by position, counted from 0, so the View menu has to stay the second one
    // in the bar.
    QAction* view = bar->actions().at(1);
    bar->setActiveAction(view);
    QTest::qWait(100);
    QMenu* menu = view->menu();
    save(world.frame, dir, QStringLiteral("menu-view") + suffix, menu);
    menu->hide();

    // The command palette, as Ctrl+K opens it and after typing.
    auto palette = openCommandPalette(world.services());
    settle();
    save(world.frame, dir, QStringLiteral("palette") + suffix);
    if (auto* card = qobject_cast<CommandPalette*>(world.frame.overlay().top())) {
        // The text is part of both web-01 and web-02, so more than one entry remains and the Down
        // key has somewhere to move the selection.
        card->searchField()->setText(QStringLiteral("web"));
        QTest::keyClick(card->searchField(), Qt::Key_Down);
        settle();
        save(world.frame, dir, QStringLiteral("palette-filtered") + suffix);
        card->dismiss();
    }
    await(std::move(palette));

    // The terminal's search in its split pane narrowed down: the bar moves under the pane's close button.
    // Last of the shell's screens, as the narrowed terminal keeps its cut lines.
    {
        auto* home = static_cast<HomeShell*>(world.frame.screen());
        const int index = world.workspace.activeIndex();
        WorkspaceTab& split = *world.workspace.tabs()[std::size_t(index)];
        auto* pane = qobject_cast<TerminalPane*>(home->workspaceView()->paneView(split.focusedPaneId));
        TabLayout* layout = home->workspaceView()->layoutAt(index);
        // A leaf has no ratio to set, so a tab that is not split is passed over, as is one whose
        // focused pane is not a terminal or that has no layout.
        if (pane && layout && !split.root->isLeaf()) {
            split.root->ratio = 0.78;
            layout->rebuild();
            pane->view()->openSearch();
            pane->view()->searchField()->setText(QStringLiteral("worker"));
            pane->view()->flushFrame();
            save(world.frame, dir, QStringLiteral("terminal-search-narrow") + suffix);
            pane->view()->closeSearch();
        }
    }

    // Comes after the terminal pictures, because it begins by closing all the tabs.
    renderPanels(world, dir, suffix);
    renderAiScreens(world, dir, suffix);

    renderAccountScreens(world, auth, dir, suffix);

    world.frame.overlay().showNotice(QStringLiteral("Connection refused: web-01 (10.0.0.11:22)"), true);
    save(world.frame, dir, QStringLiteral("notice") + suffix);
    world.frame.titleBar().setAccountButton(new QWidget()); // it follows `auth`, which goes first
}

} // namespace

// Takes the target folder as its one argument and renders both themes into it, one after the
// other. The theme is part of each file name, so the second run does not overwrite the first. A
// wrong number of arguments ends with exit code 2.
int main(int argc, char** argv) {
    // Set before the QApplication is made, as its constructor picks the platform plugin. A value
    // that is already in the environment is kept, so the same run can be watched on a real
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Checked after the QApplication exists, which takes Qt's own options out of argc and argv:
    // with "-platform xcb DIR", DIR alone is left here.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    // Creates missing parent folders too, and an existing folder is fine, so a run can write into
    // the folder of an earlier one.
    QDir().mkpath(dir);
    renderTheme(Brightness::light, dir);
    renderTheme(Brightness::dark, dir);
    return 0;
}
