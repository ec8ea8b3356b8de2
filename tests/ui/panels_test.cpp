#include "hosts/host_editor.h"
#include "hosts/shell_integration_section.h"
#include "shell/home_shell.h"
#include "shell/host_list.h"
#include "shell/host_list_model.h"
#include "shell/host_list_view.h"
#include "shell/host_row_delegate.h"
#include "shell/hosts_panel.h"
#include "shell/overlay_host.h"
#include "shell/panel_list.h"
#include "shell/panel_row.h"
#include "shell/panel_screens.h"
#include "shell/sftp_panel.h"
#include "shell/side_panel_area.h"
#include "shell/snippet_send.h"
#include "shell/snippets_panel.h"
#include "shell/toggle_switch.h"
#include "shell/workspace_view.h"
#include "support/test_support.h"
#include "terminal/terminal_pane.h"
#include "terminal/terminal_shell_marks.h"
#include "terminal/terminal_view.h"
#include "ui_world.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolTip>

using namespace brisklane;
using namespace brisklane::test;

namespace {

Host makeHost(const char* name, const char* address, const char* group = nullptr, int port = 22) {
    Host h;
    h.name = QString::fromLatin1(name);
    h.host = QString::fromLatin1(address);
    h.port = port;
    h.username = QStringLiteral("root");
    if (group)
        h.group = QString::fromLatin1(group);
    return h;
}

QStringList L(std::initializer_list<const char*> items) {
    QStringList out;
    for (const char* item : items)
        out << QString::fromUtf8(item);
    return out;
}

QStringList namesOf(const std::vector<const Host*>& hosts) {
    QStringList names;
    for (const Host* h : hosts)
        names << h->name;
    return names;
}

// What the hosts panel shows, top to bottom: "# group" for a heading, the name for a host.
QStringList shownRows(HostsPanel* panel) {
    QStringList out;
    const QAbstractItemModel* model = panel->list()->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        const bool heading = index.data(HostListModel::kindRole).toInt() == int(HostListModel::Kind::heading);
        out << (heading ? QStringLiteral("# ") : QString()) + index.data().toString();
    }
    return out;
}

// A click on the host's row in the hosts panel.
void clickHost(HostsPanel* panel, const QString& hostId, Qt::MouseButton button = Qt::LeftButton) {
    const QModelIndex index = panel->list()->indexOfHost(hostId);
    ASSERT_TRUE(index.isValid());
    QTest::mouseClick(panel->list()->viewport(), button, {}, panel->list()->visualRect(index).center());
}

QStringList labelsOf(const std::vector<MenuItemSpec>& items) {
    QStringList out;
    for (const MenuItemSpec& item : items)
        out << (item.divider ? QStringLiteral("-") : item.label);
    return out;
}

void tap(const std::vector<MenuItemSpec>& items, const QString& label) {
    for (const MenuItemSpec& item : items) {
        if (item.label == label) {
            item.onTap();
            return;
        }
    }
    FAIL() << "no entry " << label.toStdString();
}

} // namespace

TEST(HostListTest, FiltersSortsAndNamesCopies) {
    const std::vector<Host> hosts = {makeHost("web", "10.0.0.5", "prod"), makeHost("api", "10.0.1.7", "prod"),
                                     makeHost("staging", "192.168.1.2", "dev"),
                                     makeHost("laptop", "10.9.9.9")};
    struct Case {
        const char* filter;
        std::vector<const char*> expected;
    };
    const Case cases[] = {
        {"", {"laptop", "staging", "api", "web"}}, // ungrouped first, then dev, then prod
        {"10.0", {"api", "web"}},
        {"prod", {"api", "web"}}, // the panel lower-cases what is typed (PROD)
        {"nothing", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        QStringList expected;
        for (const char* name : c.expected)
            expected << QString::fromLatin1(name);
        EXPECT_EQ(namesOf(hostlist::filtered(hosts, QString::fromLatin1(c.filter))), expected);
    }
    EXPECT_EQ(hostlist::subtitle(makeHost("a", "10.0.0.5")), QStringLiteral("root@10.0.0.5"));
    EXPECT_EQ(hostlist::subtitle(makeHost("a", "10.0.0.6", nullptr, 2222)),
              QStringLiteral("root@10.0.0.6:2222"));

    std::vector<Host> store = {makeHost("web", "1.1.1.1")};
    store.push_back(hostlist::duplicate(store, store[0]));
    store.push_back(hostlist::duplicate(store, store[0]));
    EXPECT_EQ(store[1].name, QStringLiteral("web copy"));
    EXPECT_EQ(store[2].name, QStringLiteral("web copy 2"));
    EXPECT_NE(store[1].id, store[0].id);
    EXPECT_EQ(store[1].host, store[0].host);
    std::vector<Host> withUpper = {makeHost("web", "1.1.1.1"), makeHost("Web Copy", "1.1.1.2")};
    EXPECT_EQ(hostlist::copyName(withUpper, withUpper[0]), QStringLiteral("web copy 2"));
}

namespace {

class PanelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        world.showFrame();
        installPanelScreens(world.services(), world.pool);
        shell = new HomeShell(world.services());
        world.frame.setScreen(shell);
        world.controller.setDialogContext(&world.frame.overlay());
        ASSERT_TRUE(waitUntil([&] { return shell->isVisible(); }));
    }

    template <typename T>
    T* panel(int section) {
        if (world.controller.section() != section || !world.controller.panelOpen())
            world.controller.select(section);
        return qobject_cast<T*>(shell->sidePanel()->currentPanel());
    }
    void addHosts(std::vector<Host> hosts) {
        for (Host& h : hosts)
            world.store.hosts.push_back(std::move(h));
        world.saveStore();
    }
    OverlayCard* card() { return world.frame.overlay().top(); }
    template <typename T>
    T* field(const char* name) {
        return card() ? card()->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }
    void click(const char* name) {
        auto* button = field<QAbstractButton>(name);
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    void setText(const char* name, const QString& text) {
        auto* edit = field<QLineEdit>(name);
        ASSERT_NE(edit, nullptr) << name;
        edit->setText(text);
    }

    UiWorld world;
    HomeShell* shell = nullptr;
};

} // namespace

TEST_F(PanelsTest, HostsPanelListsGroupsFiltersAndEmptyTexts) {
    auto* hosts = panel<HostsPanel>(ShellController::hosts);
    ASSERT_NE(hosts, nullptr);
    EXPECT_EQ(hosts->list()->emptyText(), QStringLiteral("No hosts yet. Use + to add one."));
    auto* sftp = panel<SftpPanel>(ShellController::sftp);
    ASSERT_NE(sftp, nullptr);
    EXPECT_EQ(sftp->list()->emptyText(), QStringLiteral("No hosts yet. Add one under Hosts."));

    addHosts({makeHost("web", "10.0.0.5", "prod"), makeHost("db", "10.0.0.9", "prod"),
              makeHost("staging", "192.168.1.2", "dev"), makeHost("laptop", "10.9.9.9", nullptr, 2222)});
    hosts = panel<HostsPanel>(ShellController::hosts);
    EXPECT_EQ(shownRows(hosts), L({"laptop", "# dev", "staging", "# prod", "db", "web"}));
    EXPECT_EQ(hosts->list()->emptyText(), QString());
    EXPECT_EQ(hosts->list()->model()->index(0, 0).data(HostListModel::subtitleRole).toString(),
              QStringLiteral("root@10.9.9.9:2222"));
    // The arrows step over the headings.
    HostListView* list = hosts->list();
    list->setFocus(Qt::TabFocusReason);
    list->setCurrentIndex(list->model()->index(0, 0));
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(list->currentIndex().data().toString(), QStringLiteral("staging"));
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(list->currentIndex().data().toString(), QStringLiteral("db"));
    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(list->currentIndex().data().toString(), QStringLiteral("staging"));
    EXPECT_EQ(sftp->list()->rows().size(), 4) << "no group headings in the SFTP panel";

    hosts->filterField()->setText(QStringLiteral("PROD"));
    EXPECT_EQ(shownRows(hosts), L({"# prod", "db", "web"}));
    hosts->filterField()->setText(QStringLiteral("10.9"));
    EXPECT_EQ(shownRows(hosts), L({"laptop"})) << "addresses are searched too; headings without matches go";
    // A host added while filtering appears under its heading when it matches.
    addHosts({makeHost("cache", "10.9.0.1", "dev")});
    EXPECT_EQ(shownRows(hosts), L({"laptop", "# dev", "cache"}));
    hosts->filterField()->setText(QStringLiteral("zzz"));
    EXPECT_EQ(hosts->list()->emptyText(), QStringLiteral("No hosts match."));
    EXPECT_EQ(hosts->list()->model()->rowCount(), 0);
    hosts->filterField()->clear();
    EXPECT_EQ(shownRows(hosts), L({"laptop", "# dev", "cache", "staging", "# prod", "db", "web"}));
}

TEST_F(PanelsTest, HostRowsOpenTerminalsAndTheirMenuActs) {
    addHosts({makeHost("web", "127.0.0.1"), makeHost("db", "127.0.0.1")});
    world.store.hosts[0].allowAi = true;
    world.saveStore();
    auto* hosts = panel<HostsPanel>(ShellController::hosts);
    const QString webId = world.store.hosts[0].id;
    const QString dbId = world.store.hosts[1].id;
    EXPECT_EQ(shownRows(hosts), L({"db", "web"}));
    // The AI mark: only on the host that allows it, with its tooltip.
    HostListView* list = hosts->list();
    const QModelIndex web = list->indexOfHost(webId);
    EXPECT_TRUE(web.data(HostListModel::aiRole).toBool());
    EXPECT_FALSE(list->indexOfHost(dbId).data(HostListModel::aiRole).toBool());
    const QRect mark = HostRowDelegate::aiMarkRect(list->visualRect(web).adjusted(
        HostRowDelegate::sideMargin, 0, -HostRowDelegate::sideMargin, -HostRowDelegate::rowGap));
    QHelpEvent help(QEvent::ToolTip, mark.center(), list->viewport()->mapToGlobal(mark.center()));
    QApplication::sendEvent(list->viewport(), &help);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("AI access enabled"));
    QToolTip::hideText();

    clickHost(hosts, webId);
    ASSERT_EQ(world.workspace.tabs().size(), 1u);
    EXPECT_EQ(world.workspace.tabs()[0]->root->pane->kind, PaneKind::terminal);
    EXPECT_EQ(world.workspace.tabs()[0]->root->pane->hostId, webId);

    // From the keyboard: the arrows move along the hosts, Enter connects, the menu key asks for the menu.
    list->setFocus(Qt::TabFocusReason);
    list->setCurrentIndex(list->indexOfHost(dbId));
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(list->currentIndex(), list->indexOfHost(webId));
    QTest::keyClick(list, Qt::Key_Up);
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_EQ(world.workspace.tabs().size(), 2u);
    EXPECT_EQ(world.workspace.tabs()[1]->root->pane->hostId, dbId);
    QSignalSpy menus(list, &HostListView::menuRequested);
    list->setFocus(Qt::TabFocusReason);
    QTest::keyClick(list, Qt::Key_Menu);
    ASSERT_EQ(menus.size(), 1);
    EXPECT_EQ(menus[0][0].toString(), dbId);
    clickHost(hosts, webId, Qt::RightButton);
    ASSERT_EQ(menus.size(), 2);
    EXPECT_EQ(menus[1][0].toString(), webId);
    QTest::keyClick(QApplication::activePopupWidget() ? QApplication::activePopupWidget() : list,
                    Qt::Key_Escape);
    QTest::qWait(20);
    if (QWidget* popup = QApplication::activePopupWidget())
        popup->close();

    const auto menu = hosts->menuFor(webId);
    EXPECT_EQ(labelsOf(menu), L({"Connect", "Open SFTP", "-", "Edit", "Duplicate", "Delete"}));
    EXPECT_TRUE(menu.back().danger);
    tap(menu, QStringLiteral("Open SFTP"));
    ASSERT_EQ(world.workspace.tabs().size(), 3u);
    EXPECT_EQ(world.workspace.tabs()[2]->root->pane->kind, PaneKind::sftp);

    tap(menu, QStringLiteral("Duplicate"));
    ASSERT_TRUE(waitUntil([&] { return world.store.hosts.size() == 3; }));
    EXPECT_EQ(world.store.hosts[2].name, QStringLiteral("web copy"));
    EXPECT_TRUE(world.store.hosts[2].allowAi);

    tap(menu, QStringLiteral("Edit"));
    ASSERT_NE(card(), nullptr);
    EXPECT_NE(qobject_cast<HostEditor*>(card()), nullptr);
    EXPECT_EQ(field<QLineEdit>("NameField")->text(), QStringLiteral("web"));
    click("CancelButton");
    ASSERT_TRUE(waitUntil([&] { return !card(); }));

    // Delete asks first; Cancel keeps the host, Delete removes it.
    tap(menu, QStringLiteral("Delete"));
    ASSERT_NE(card(), nullptr);
    EXPECT_EQ(card()->accessibleName(), QStringLiteral("Delete web?"));
    EXPECT_EQ(card()->findChild<QLabel*>(QStringLiteral("DialogMessage"))->text(),
              QStringLiteral("Removes the host and its saved credentials."));
    click("CancelButton");
    ASSERT_TRUE(waitUntil([&] { return !card(); }));
    EXPECT_NE(world.store.hostById(webId), nullptr);
    tap(menu, QStringLiteral("Delete"));
    click("DeleteButton");
    ASSERT_TRUE(waitUntil([&] { return world.store.hostById(webId) == nullptr; }));
}

TEST_F(PanelsTest, SftpPanelMarksHostsWithAnSftpTab) {
    addHosts({makeHost("web", "127.0.0.1"), makeHost("db", "127.0.0.1")});
    auto* sftp = panel<SftpPanel>(ShellController::sftp);
    const QString db = world.store.hosts[1].id;
    EXPECT_EQ(labelsOf(sftp->menuFor(db)), L({"Browse files", "Open in new tab", "-", "Open terminal"}));
    auto rowOf = [&](const QString& id) -> PanelRow* {
        for (QWidget* row : sftp->list()->rows()) {
            if (row->property("hostId").toString() == id)
                return qobject_cast<PanelRow*>(row);
        }
        return nullptr;
    };
    EXPECT_EQ(rowOf(db)->findChild<QWidget*>(QStringLiteral("CurrentTabDot")), nullptr);
    QTest::mouseClick(rowOf(db), Qt::LeftButton);
    ASSERT_EQ(world.workspace.tabs().size(), 1u);
    ASSERT_TRUE(waitUntil(
        [&] { return rowOf(db) && rowOf(db)->findChild<QWidget*>(QStringLiteral("CurrentTabDot")); }));
    EXPECT_EQ(rowOf(db)->findChild<QWidget*>(QStringLiteral("CurrentTabDot"))->toolTip(),
              QStringLiteral("SFTP tab open"));
    // A terminal tab becomes current: the dot stays, muted.
    tap(sftp->menuFor(db), QStringLiteral("Open terminal"));
    ASSERT_TRUE(
        waitUntil([&] { return rowOf(db) && rowOf(db)->findChild<QWidget*>(QStringLiteral("TabDot")); }));
    // A second click shows the open tab instead of opening another.
    QTest::mouseClick(rowOf(db), Qt::LeftButton);
    EXPECT_EQ(world.workspace.tabs().size(), 2u);
    EXPECT_EQ(world.workspace.activeIndex(), 0);
    tap(sftp->menuFor(db), QStringLiteral("Open in new tab"));
    EXPECT_EQ(world.workspace.tabs().size(), 3u);
}

// Rows are rebuilt only when what they show changes: opening terminals, switching tabs and saving unrelated
// settings used to rebuild every row of every host list (seconds per click with thousands of hosts).
TEST_F(PanelsTest, HostListsKeepTheirRowsWhenNothingTheyShowChanged) {
    addHosts({makeHost("web", "127.0.0.1"), makeHost("db", "127.0.0.1")});
    auto* hosts = panel<HostsPanel>(ShellController::hosts);
    HostListModel* model = hosts->model();
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    const auto told = [&] { return changed.size() + inserted.size() + removed.size() + reset.size(); };
    world.workspace.openTerminal(world.store.hosts[0].id);
    world.workspace.openTerminal(world.store.hosts[1].id);
    world.workspace.select(0);
    world.store.settings.scrollbackLines = 5000;
    world.saveStore();
    EXPECT_EQ(told(), 0);
    // An edit that keeps the order changes its one row; a rename that moves it replaces only the rows
    // between.
    world.store.hosts[1].host = QStringLiteral("127.0.0.2");
    world.saveStore();
    ASSERT_EQ(told(), 1);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 0);
    EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), 0);
    world.store.hosts[1].name = QStringLiteral("www");
    world.saveStore();
    EXPECT_EQ(reset.size(), 0);
    EXPECT_EQ(shownRows(hosts), L({"web", "www"}));

    auto* sftp = panel<SftpPanel>(ShellController::sftp);
    const QList<QWidget*> sftpRows = sftp->list()->rows();
    world.workspace.select(1); // from one terminal tab to another: no SFTP tab changed
    EXPECT_EQ(sftp->list()->rows(), sftpRows);
    world.workspace.openSftp(world.store.hosts[0].id); // its dot appears
    EXPECT_NE(sftp->list()->rows(), sftpRows);
}

// The shell integration lines per shell, read-only, with the file they go into and a Copy button.
TEST_F(PanelsTest, HostEditorShowsShellIntegrationLines) {
    world.controller.screens.newHost();
    auto* section = field<ShellIntegrationSection>("ShellIntegrationSection");
    ASSERT_NE(section, nullptr);
    auto* text = field<QPlainTextEdit>("ShellIntegrationText");
    EXPECT_TRUE(text->isReadOnly());
    const struct {
        int segment;
        ShellIntegrationShell shell;
        const char* file;
    } cases[] = {{1, ShellIntegrationShell::zsh, "~/.zshrc"},
                 {2, ShellIntegrationShell::fish, "~/.config/fish/config.fish"},
                 {0, ShellIntegrationShell::bash, "~/.bashrc"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto* choice = field<SegmentedControl>("ShellChoice");
        QTest::mouseClick(choice->segments().at(c.segment), Qt::LeftButton);
        EXPECT_EQ(text->toPlainText(), QString::fromUtf8(shellIntegrationLines(c.shell)));
        EXPECT_TRUE(field<QLabel>("ShellIntegrationFile")->text().contains(QString::fromLatin1(c.file)));
        QApplication::clipboard()->clear();
        click("CopyShellIntegration");
        EXPECT_EQ(QApplication::clipboard()->text(), QString::fromUtf8(shellIntegrationLines(c.shell)));
    }
}

// Ten thousand hosts: the panel holds no widget per row, and an edit or a filter keystroke tells the view
// about the rows concerned only (a rebuild of every row took minutes of CPU at this size).
TEST_F(PanelsTest, TenThousandHostsCostOnlyWhatChanged) {
    std::vector<Host> many;
    for (int i = 0; i < 10000; ++i) {
        Host h = makeHost("", "10.0.0.1");
        h.name = QStringLiteral("host-%1").arg(i, 5, 10, QLatin1Char('0'));
        h.group = QStringLiteral("group-") + QString::number(i % 20);
        many.push_back(std::move(h));
    }
    addHosts(std::move(many));
    auto* hosts = panel<HostsPanel>(ShellController::hosts);
    HostListModel* model = hosts->model();
    ASSERT_EQ(model->rowCount(), 10020);
    EXPECT_LT(hosts->findChildren<QWidget*>().size(), 60);

    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    Host& edited = world.store.hosts[4321];
    edited.host = QStringLiteral("10.1.2.3");
    world.saveStore();
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>(), changed[0][1].value<QModelIndex>());
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), model->rowOf(edited.id));
    EXPECT_EQ(inserted.size() + removed.size() + reset.size(), 0);

    // A host removed: one row goes, nothing else is touched.
    const QString gone = world.store.hosts[17].id;
    world.store.hosts.erase(world.store.hosts.begin() + 17);
    world.saveStore();
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed[0][1].toInt(), removed[0][2].toInt());
    EXPECT_EQ(model->rowOf(gone), -1);
    EXPECT_EQ(inserted.size() + reset.size(), 0);
    EXPECT_EQ(changed.size(), 1);

    hosts->filterField()->setText(QStringLiteral("HOST-04321"));
    EXPECT_EQ(shownRows(hosts), L({"# group-1", "host-04321"}));
}

TEST_F(PanelsTest, HostEditorSavesChecksNamesAndKeepsWhatItShould) {
    Host web = makeHost("web", "10.0.0.1");
    web.hostKeyFingerprint = QStringLiteral("SHA256:abcdefabcdef");
    Host agent = makeHost("agent-host", "10.0.0.2");
    agent.authType = AuthType::agent;
    addHosts({web, agent});

    // A new host with only the address and the user: named after the address, port 22.
    world.controller.screens.newHost();
    ASSERT_NE(card(), nullptr);
    EXPECT_EQ(card()->accessibleName(), QStringLiteral("New host"));
    EXPECT_EQ(field<QLineEdit>("UserField")->text(), QStringLiteral("root"));
    EXPECT_EQ(field<QWidget>("PinnedKeyRow")->isVisible(), false);
    click("SaveButton");
    EXPECT_NE(card(), nullptr) << "no address: nothing happens";
    setText("HostField", QStringLiteral("  10.0.0.5 "));
    setText("PortField", QStringLiteral("ssh"));
    click("SaveButton");
    ASSERT_TRUE(waitUntil([&] { return !card(); }));
    ASSERT_EQ(world.store.hosts.size(), 3u);
    EXPECT_EQ(world.store.hosts[2].name, QStringLiteral("10.0.0.5"));
    EXPECT_EQ(world.store.hosts[2].host, QStringLiteral("10.0.0.5"));
    EXPECT_EQ(world.store.hosts[2].port, 22);

    // Another host's name in other letters is refused; its own name is kept.
    const QString webId = world.store.hosts[0].id;
    auto editing = editHost(world.frame.overlay(), world.store, world.store.hosts[2].id);
    setText("NameField", QStringLiteral("WEB"));
    click("SaveButton");
    auto* editor = qobject_cast<HostEditor*>(card());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(
        editor->nameError(),
        QStringLiteral("Another connection is already named \"WEB\". Names must be unique (AI tools pick "
                       "connections by name)."));
    setText("NameField", QStringLiteral("10.0.0.5"));
    setText("PortField", QStringLiteral("2222"));
    // A key typed under "Private key" stays when "Password" is picked again.
    field<SegmentedControl>("AuthSelector")->segments()[1]->click();
    EXPECT_TRUE(field<QPlainTextEdit>("KeyField")->isVisible());
    EXPECT_TRUE(field<QLineEdit>("PasswordField")->isVisible()) << "a server may ask for it after the key";
    field<QPlainTextEdit>("KeyField")->setPlainText(QStringLiteral("  -----BEGIN KEY-----\n  "));
    field<SegmentedControl>("AuthSelector")->segments()[0]->click();
    setText("PasswordField", QStringLiteral(" pw "));
    click("SaveButton");
    await(std::move(editing));
    const Host& saved = world.store.hosts[2];
    EXPECT_EQ(saved.port, 2222);
    EXPECT_EQ(saved.authType, AuthType::password);
    EXPECT_EQ(saved.privateKey, QStringLiteral("-----BEGIN KEY-----"));
    EXPECT_EQ(saved.password, QStringLiteral(" pw ")) << "the password is kept as typed";

    // Forget, then Cancel: the pin is gone all the same.
    editing = editHost(world.frame.overlay(), world.store, webId);
    EXPECT_TRUE(field<QWidget>("PinnedKeyRow")->isVisible());
    EXPECT_EQ(field<QLabel>("PinnedKeyText")->text(), QStringLiteral("SHA256:abcdefabcdef"));
    click("ForgetKeyButton");
    EXPECT_FALSE(field<QWidget>("PinnedKeyRow")->isVisible());
    click("CancelButton");
    await(std::move(editing));
    EXPECT_FALSE(world.store.hostById(webId)->hostKeyFingerprint.has_value());

    // Agent authentication stays when the selector is not touched.
    const QString agentId = world.store.hosts[1].id;
    editing = editHost(world.frame.overlay(), world.store, agentId);
    EXPECT_TRUE(field<SegmentedControl>("AuthSelector")->segments()[3]->isChecked());
    EXPECT_FALSE(field<QLineEdit>("PasswordField")->isVisibleTo(card())) << "the agent needs no password";
    EXPECT_TRUE(field<QLabel>("AgentHint")->isVisibleTo(card()));
    EXPECT_FALSE(field<ToggleSwitch>("AiReadOnlySwitch")->isVisibleTo(world.frame.overlay().top()))
        << "the read-only level shows only while AI access is on";
    field<ToggleSwitch>("AllowAiSwitch")->click();
    ASSERT_TRUE(field<ToggleSwitch>("AiReadOnlySwitch")->isVisibleTo(world.frame.overlay().top()));
    field<ToggleSwitch>("AiReadOnlySwitch")->click();
    EXPECT_FALSE(field<ToggleSwitch>("SessionLogSwitch")->isChecked());
    field<ToggleSwitch>("SessionLogSwitch")->click();
    field<ToggleSwitch>("SessionRecordingSwitch")->click();
    // Command rules: blank and repeated rules are not added, Enter in a rule field adds rather than saves.
    ASSERT_TRUE(field<QWidget>("CommandRules")->isVisibleTo(card()));
    for (const char* rule : {"systemctl status *", "   ", "uptime", " systemctl status * "}) {
        setText("AllowRuleField", QString::fromUtf8(rule));
        click("AllowRuleAdd");
    }
    QTest::keyClicks(field<QLineEdit>("DenyRuleField"), QStringLiteral("rm -rf *"));
    QTest::keyClick(field<QLineEdit>("DenyRuleField"), Qt::Key_Return);
    ASSERT_NE(qobject_cast<HostEditor*>(card()), nullptr) << "still open";
    EXPECT_EQ(field<QLineEdit>("DenyRuleField")->text(), QString());
    EXPECT_FALSE(field<QWidget>("DenyRulesEmpty")->isVisibleTo(card()));
    auto* uptime = field<QWidget>("AllowRule1");
    ASSERT_NE(uptime, nullptr);
    QTest::mouseClick(uptime->findChild<QAbstractButton*>(QStringLiteral("AllowRuleRemove")), Qt::LeftButton);
    click("SaveButton");
    await(std::move(editing));
    EXPECT_TRUE(world.store.hostById(agentId)->sessionRecording);
    EXPECT_EQ(world.store.hostById(agentId)->aiAllowCommands,
              QStringList{QStringLiteral("systemctl status *")});
    EXPECT_EQ(world.store.hostById(agentId)->aiDenyCommands, QStringList{QStringLiteral("rm -rf *")});
    EXPECT_EQ(world.store.hostById(agentId)->authType, AuthType::agent);
    EXPECT_TRUE(world.store.hostById(agentId)->allowAi);
    EXPECT_TRUE(world.store.hostById(agentId)->aiReadOnly);
    EXPECT_TRUE(world.store.hostById(agentId)->sessionLog);

    // A key file replaces the key field's text.
    QTemporaryDir dir;
    QFile keyFile(dir.filePath(QStringLiteral("id_test")));
    ASSERT_TRUE(keyFile.open(QIODevice::WriteOnly));
    keyFile.write("-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n-----END OPENSSH PRIVATE KEY-----\n");
    keyFile.close();
    // Its certificate beside it comes along.
    writeFile(keyFile.fileName() + QStringLiteral("-cert.pub"),
              "ssh-ed25519-cert-v01@openssh.com AAAAcert me\n");
    editing = editHost(world.frame.overlay(), world.store, agentId);
    qobject_cast<HostEditor*>(card())->importKeyFile(keyFile.fileName());
    qobject_cast<HostEditor*>(card())->importKeyFile(dir.filePath(QStringLiteral("missing")));
    EXPECT_TRUE(
        field<QPlainTextEdit>("KeyField")->toPlainText().startsWith(QStringLiteral("-----BEGIN OPENSSH")));
    EXPECT_EQ(field<QLineEdit>("CertificateField")->text(),
              QStringLiteral("ssh-ed25519-cert-v01@openssh.com AAAAcert me"));
    click("CancelButton");
    await(std::move(editing));
}

// Where no agent can be reached (Windows) "Agent" is not offered, except to a host that uses it already.
TEST(HostEditorAuthTest, TheAgentIsOfferedOnlyWhereItCanBeReached) {
    const std::vector<AuthType> three{AuthType::password, AuthType::publicKey, AuthType::keyboardInteractive};
    std::vector<AuthType> four = three;
    four.push_back(AuthType::agent);
    const struct {
        AuthType current;
        bool reachable;
        std::vector<AuthType> offered;
    } cases[] = {
        {AuthType::password, true, four},   {AuthType::agent, true, four},
        {AuthType::password, false, three}, {AuthType::publicKey, false, three},
        {AuthType::agent, false, four},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.current) << " reachable " << c.reachable);
        EXPECT_EQ(offeredAuthTypes(c.current, c.reachable), c.offered);
    }
}

TEST_F(PanelsTest, HostEditorOffersTheAgentAndAJumpHostAndRefusesBrokenChains) {
    Host bastion = makeHost("bastion", "10.0.0.1");
    bastion.password = QStringLiteral("pw");
    Host inner = makeHost("inner", "10.0.0.2");
    inner.jumpHostId = bastion.id;
    Host orphan = makeHost("orphan", "10.0.0.3");
    orphan.jumpHostId = QStringLiteral("00000000-0000-4000-8000-000000000000");
    addHosts({bastion, inner, orphan});
    auto choice = [&] { return field<QComboBox>("JumpHostChoice"); };
    auto pick = [&](const QString& id) { choice()->setCurrentIndex(choice()->findData(id)); };
    auto editor = [&] { return qobject_cast<HostEditor*>(card()); };

    // The choice lists the other hosts, never the host itself, and starts at the saved jump host.
    auto editing = editHost(world.frame.overlay(), world.store, inner.id);
    QStringList items;
    for (int i = 0; i < choice()->count(); ++i)
        items << choice()->itemText(i);
    EXPECT_EQ(items, L({"None (connect directly)", "bastion  (root@10.0.0.1)", "orphan  (root@10.0.0.3)"}));
    EXPECT_EQ(choice()->currentData().toString(), bastion.id);
    click("CancelButton");
    await(std::move(editing));

    // A loop is refused under the choice, and nothing is saved.
    editing = editHost(world.frame.overlay(), world.store, bastion.id);
    pick(inner.id);
    click("SaveButton");
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(
        editor()->jumpHostError(),
        QStringLiteral("The jump hosts of bastion go round in a loop (bastion → inner → bastion): choose "
                       "another jump host in the host settings"));
    EXPECT_FALSE(world.store.hostById(bastion.id)->jumpHostId.has_value());
    // The agent, picked as the fourth segment, hides the password.
    field<SegmentedControl>("AuthSelector")->segments()[3]->click();
    EXPECT_FALSE(field<QLineEdit>("PasswordField")->isVisibleTo(card()));
    EXPECT_FALSE(field<QPlainTextEdit>("KeyField")->isVisibleTo(card()));
    EXPECT_TRUE(field<QLabel>("AgentHint")->isVisibleTo(card()));
    pick(QString());
    click("SaveButton");
    await(std::move(editing));
    EXPECT_EQ(world.store.hostById(bastion.id)->authType, AuthType::agent);
    EXPECT_FALSE(world.store.hostById(bastion.id)->jumpHostId.has_value());
    EXPECT_EQ(world.store.hostById(bastion.id)->password, QStringLiteral("pw"))
        << "hidden fields keep their text";

    // A jump host that was deleted shows as missing; saving asks for another choice.
    editing = editHost(world.frame.overlay(), world.store, orphan.id);
    EXPECT_EQ(choice()->currentText(), QStringLiteral("Missing host (deleted)"));
    click("SaveButton");
    EXPECT_EQ(editor()->jumpHostError(),
              QStringLiteral("The jump host of orphan is no longer a saved host: choose another one in its "
                             "settings"));
    pick(inner.id);
    click("SaveButton");
    await(std::move(editing));
    EXPECT_EQ(world.store.hostById(orphan.id)->jumpHostId, inner.id);
}

TEST_F(PanelsTest, SnippetEditorAndPanel) {
    auto* snippets = panel<SnippetsPanel>(ShellController::snippets);
    ASSERT_NE(snippets, nullptr);
    snippets->editSnippet(QString());
    ASSERT_NE(card(), nullptr);
    EXPECT_EQ(card()->accessibleName(), QStringLiteral("New snippet"));
    EXPECT_TRUE(field<QCheckBox>("RunImmediatelyBox")->isChecked());
    setText("NameField", QStringLiteral("   "));
    field<QPlainTextEdit>("CommandField")->setPlainText(QStringLiteral("uptime"));
    click("SaveButton");
    EXPECT_NE(card(), nullptr) << "a name of blanks does nothing";
    setText("NameField", QStringLiteral(" logs "));
    field<QPlainTextEdit>("CommandField")->setPlainText(QStringLiteral("cd /var/log\nls -la "));
    field<QCheckBox>("RunImmediatelyBox")->setChecked(false);
    click("SaveButton");
    ASSERT_TRUE(waitUntil([&] { return !card() && snippets->list()->rows().size() == 1; }));
    const Snippet saved = world.store.snippets[0];
    EXPECT_EQ(saved.name, QStringLiteral("logs"));
    EXPECT_EQ(saved.command, QStringLiteral("cd /var/log\nls -la ")) << "the command is kept as typed";
    EXPECT_FALSE(saved.runImmediately);
    auto* row = qobject_cast<PanelRow*>(snippets->list()->rows()[0]);
    EXPECT_EQ(row->subtitle(), QStringLiteral("cd /var/log"));
    EXPECT_EQ(SnippetsPanel::textOf(saved), saved.command);
    Snippet enter = saved;
    enter.runImmediately = true;
    EXPECT_EQ(SnippetsPanel::textOf(enter), saved.command + QStringLiteral("\r"));

    EXPECT_EQ(labelsOf(snippets->menuFor(saved.id)), L({"Edit", "Send to all open terminals", "Delete"}));
    tap(snippets->menuFor(saved.id), QStringLiteral("Edit"));
    EXPECT_EQ(card()->accessibleName(), QStringLiteral("Edit snippet"));
    EXPECT_FALSE(field<QCheckBox>("RunImmediatelyBox")->isChecked());
    click("CancelButton");
    // Without a terminal a click sends nothing and fails nothing.
    QTest::mouseClick(row, Qt::LeftButton);
    tap(snippets->menuFor(saved.id), QStringLiteral("Delete"));
    EXPECT_TRUE(world.store.snippets.empty()) << "deleted at once, without a question";
    EXPECT_EQ(card(), nullptr);
}

// Typing goes on in the terminal after a snippet is sent from the panel and after the host editor saves,
// wherever the keyboard was before.
TEST_F(PanelsTest, KeyboardGoesBackToTheTerminal) {
    world.addHost(QStringLiteral("alpha"));
    Snippet snippet;
    snippet.name = QStringLiteral("tail");
    snippet.command = QStringLiteral("tail -f ");
    snippet.runImmediately = false;
    world.store.snippets.push_back(snippet);
    world.saveStore();
    world.workspace.openTerminal(world.store.hosts[0].id);
    auto* terminal = qobject_cast<TerminalPane*>(
        shell->workspaceView()->paneView(world.workspace.tabs()[0]->focusedPaneId));
    ASSERT_NE(terminal, nullptr);
    ASSERT_TRUE(waitUntil([&] { return terminal->view()->hasFocus(); }));

    auto* snippets = panel<SnippetsPanel>(ShellController::snippets);
    ASSERT_NE(snippets, nullptr);
    QWidget* row = snippets->list()->rows()[0];
    row->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(row->hasFocus());
    QTest::keyClick(row, Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return terminal->view()->hasFocus(); })) << "after a snippet";

    auto* hosts = panel<HostsPanel>(ShellController::hosts);
    ASSERT_NE(hosts, nullptr);
    auto* filter = hosts->findChild<QLineEdit*>(QStringLiteral("FilterField"));
    ASSERT_NE(filter, nullptr);
    filter->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(filter->hasFocus());
    world.controller.screens.newHost();
    ASSERT_NE(card(), nullptr);
    setText("NameField", QStringLiteral("beta"));
    setText("HostField", QStringLiteral("127.0.0.1"));
    setText("UserField", QStringLiteral("deploy"));
    QTest::keyClick(field<QLineEdit>("HostField"), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !card() && world.store.hosts.size() == 2; }));
    EXPECT_TRUE(waitUntil([&] { return terminal->view()->hasFocus(); })) << "after the host editor saved";
}

TEST(SnippetText, PlaceholdersAndTheirValues) {
    const QString command =
        QStringLiteral("ssh {{ user }}@{{host}} -p {{port}} # {{host}} {{}} {{1x}} {a} {{a.b-c}}");
    EXPECT_EQ(snippet_text::variables(command),
              QStringList({QStringLiteral("user"), QStringLiteral("host"), QStringLiteral("port"),
                           QStringLiteral("a.b-c")}));
    EXPECT_EQ(
        snippet_text::fill(
            command,
            {QStringLiteral("user"), QStringLiteral("host"), QStringLiteral("port"), QStringLiteral("a.b-c")},
            {QStringLiteral("root"), QStringLiteral("db"), QString(), QStringLiteral("{{host}}")}),
        QStringLiteral("ssh root@db -p  # db {{}} {{1x}} {a} {{host}}"))
        << "values go in as they are, and are not filled again";
    EXPECT_TRUE(snippet_text::variables(QStringLiteral("uptime")).isEmpty());

    // A backslash keeps the braces (Jinja, CI expressions); two stand for one before a placeholder.
    struct Case {
        const char* command;
        QStringList names;
        const char* filled; // with every name's value "V"
    };
    const Case cases[] = {
        {R"(ansible -m ping \{{ inventory_hostname }})", {}, "ansible -m ping {{ inventory_hostname }}"},
        {R"(git checkout $\{{ github.sha }} # {{ref}})",
         {QStringLiteral("ref")},
         "git checkout ${{ github.sha }} # V"},
        {R"(echo \\{{x}} \\\{{x}})", {QStringLiteral("x")}, R"(echo \V \{{x}})"},
        {R"(a\b {c} \{{}})", {}, R"(a\b {c} \{{}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const QString text = QString::fromUtf8(c.command);
        EXPECT_EQ(snippet_text::variables(text), c.names);
        EXPECT_EQ(snippet_text::fill(text, c.names, QStringList(c.names.size(), QStringLiteral("V"))),
                  QString::fromUtf8(c.filled));
    }
}
