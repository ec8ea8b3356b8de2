/*
 * Connects the controls of the MCP tab to the server and the stored settings. A user's action
 * changes the settings or the server, and `_refresh` then reads both back into the widgets, so
 * what is shown comes from them and not from the last click. It runs when either one signals a
 * change, and once at the end of the constructor. Starting, stopping and token rotation are
 * coroutines that may outlast the tab, so they test a QPointer before they emit
 * `serverActionEnded`. The store and the server are held by reference and have to outlive the tab.
 */
#include "settings/mcp_tab.h"

#include "mcp/mcp_server.h"
#include "settings/switch_row.h"
#include "shell/form.h"
#include "shell/user_task.h"
#include "storage/app_store.h"
#include "theme/theme.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace brisklane {

namespace {

// Kept outside the constructor because `_refresh` puts it back as the subtitle whenever the server
// has no last error.
const QString serverNote =
    QStringLiteral("Only hosts with \"Allow AI access\" are exposed. Listens on localhost only.");

} // namespace

McpTab::McpTab(AppStore& store, McpServer& server, QString bridgePath, McpClientsSection::Desktop desktop,
               OverlayHost* notices, QWidget* parent)
    : SettingsPage(QStringLiteral("McpTab"), notices, parent)
    , _appStore(store)
    , _mcp(server) {
    addHeading(QStringLiteral("MCP server (use Brisklane from Claude, ChatGPT, Cursor, VS Code, ...)"));
    _server =
        new SwitchRow(QStringLiteral("McpServerSwitch"), QStringLiteral("Stopped"), serverNote, content());
    add(_server);
    connect(_server, &SwitchRow::toggledByUser, this, [this](bool on) {
        startUserTask(setRunning(on), QStringLiteral("Switching the MCP server"), this);
    });

    _autoApprove =
        new SwitchRow(QStringLiteral("AutoApproveSwitch"), QStringLiteral("Auto-approve read-only tools"),
                      QStringLiteral("list_hosts, list_dir, read_file, system_info, terminal_read. exec "
                                     "/ write_file / terminal_send always ask."),
                      content());
    add(_autoApprove);
    connect(_autoApprove, &SwitchRow::toggledByUser, this, [this](bool on) {
        startUserTask(updateSettings(_appStore, [on](AppSettings& s) { s.mcpAutoApproveReads = on; }),
                      QStringLiteral("Saving the setting"), this);
        _refresh(); // the settings hold the new value from here on, while the save goes on
    });

    // Shown only while the server runs.
    _running = new QWidget(content());
    _running->setObjectName(QStringLiteral("RunningServer"));
    auto* runningColumn = new QVBoxLayout(_running);
    runningColumn->setContentsMargins(0, 0, 0, 0);
    runningColumn->setSpacing(4);
    _clients = new QLabel(_running);
    _clients->setObjectName(QStringLiteral("ConnectedClients"));
    _clients->setTextFormat(Qt::PlainText);
    _clients->setWordWrap(true);
    _clients->setFont(Theme::font(12));
    runningColumn->addWidget(_clients);
    _rotate = form::button(QStringLiteral("Rotate access token"), "text", QStringLiteral("RotateTokenButton"),
                           _running);
    runningColumn->addWidget(_rotate, 0, Qt::AlignLeft);
    add(_running);
    connect(_rotate, &QPushButton::clicked, this,
            [this] { startUserTask(_rotateToken(), QStringLiteral("Making a new token"), this); });

    _section = new McpClientsSection(std::move(bridgePath), server, notices, std::move(desktop), content());
    add(_section);
    finish();

    // Connected only now, after the last widget has been made, because `_refresh` uses them all
    // without a test. The call below fills in the first state, which no signal would report.
    connect(&store, &AppStore::changed, this, &McpTab::_refresh);
    connect(&server, &McpServer::changed, this, &McpTab::_refresh);
    _refresh();
}

// The whole `_running` block is hidden while the server is stopped. Within it the clients line has
// its own rule: with no clients it is hidden and only the rotate button remains, and with clients
// "A" and "B" it reads "Connected clients: A, B".
void McpTab::_refresh() {
    const bool running = _mcp.isRunning();
    _server->setValue(running);
    _server->setTitle(running ? QStringLiteral("Running on ") + _mcp.url() : QStringLiteral("Stopped"));
    _server->setSubtitle(_mcp.lastError().value_or(serverNote));
    _autoApprove->setValue(_appStore.settings.mcpAutoApproveReads);
    const QStringList& clients = _mcp.clients();
    _clients->setText(QStringLiteral("Connected clients: ") + clients.join(QStringLiteral(", ")));
    _clients->setVisible(!clients.isEmpty());
    _running->setVisible(running);
}

QCoro::Task<void> McpTab::setRunning(bool on) {
    const QPointer<McpTab> self(this);
    // A local reference, because `_mcp` is a member and the tab may be gone when the coroutine
    // continues after the save.
    McpServer& server = _mcp;
    _refresh(); // the switch shows the server as it is until it has started or stopped
    QCoro::Task<bool> saving = updateSettings(_appStore, [on](AppSettings& s) { s.mcpEnabled = on; });
    const bool saved = co_await std::move(saving);
    // Turning on waits for the save, so that a server that runs is also one the next start brings back.
    if (on && saved) {
        QCoro::Task<void> starting = server.start();
        co_await std::move(starting);
    } else if (!on) {
        // Turning off does not look at `saved`: the server is stopped even when the setting could
        // not be stored. Turning on without a successful save takes neither branch, so the server
        // stays as it was.
        QCoro::Task<void> stopping = server.stop();
        co_await std::move(stopping);
    }
    if (self)
        Q_EMIT serverActionEnded();
}

// A failed rotation is caught here and shown as an error notice, and the signal follows in both
// cases. `_mcp` is used only before the coroutine suspends; afterwards, `notice` and the signal
// both need the tab, hence the two tests.
QCoro::Task<void> McpTab::_rotateToken() {
    const QPointer<McpTab> self(this);
    try {
        QCoro::Task<void> rotating = _mcp.rotateToken();
        co_await std::move(rotating);
    } catch (const std::exception& e) {
        if (self)
            notice(QString::fromUtf8(e.what()), true);
    }
    if (self)
        Q_EMIT serverActionEnded();
}

} // namespace brisklane
