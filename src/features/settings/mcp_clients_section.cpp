/*
 * Fills a column with cards from a table in the constructor and carries out what their buttons ask
 * for. A button either calls a plain method that copies text or opens a link, or starts a
 * coroutine through startUserTask, which has McpClients write a file and then reports the outcome
 * as a notice. The coroutines that write keep a QPointer to the section and their own copy of
 * `_clients`, since the section may be destroyed while they are suspended; after a co_await they
 * touch members only once that pointer has been tested. Links, file dialogs and the temporary
 * folder are reached through `_desktop`. Only the HTTP card changes later: its configuration is
 * fetched again each time the server reports a change.
 */
#include "settings/mcp_clients_section.h"

#include "mcp/mcp_server.h"
#include "settings/mcp_client_card.h"
#include "shell/overlay_host.h"
#include "shell/user_task.h"
#include "theme/theme.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace brisklane {

namespace {

// Has to equal the label that McpServer::clientConfigs gives its HTTP entry. If the two differ,
// `_refreshHttp` finds no text and the card keeps asking to start a server that already runs.
const QString httpLabel = QStringLiteral("VS Code / Cursor / Windsurf (HTTP)");
// Used twice, as the card's visible title and as the mark by which the constructor recognises the
// card to store in `_httpCard`.
const QString httpTitle = QStringLiteral("Other apps (HTTP)");

} // namespace

// Both file dialogs return an empty string when cancelled, which is the answer `saveIntoProject`
// and `saveBundle` test for before they do anything.
McpClientsSection::Desktop McpClientsSection::Desktop::system() {
    Desktop d;
    d.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    d.pickFolder = [](QWidget* parent, const QString& title) {
        return QFileDialog::getExistingDirectory(parent, title);
    };
    d.pickBundlePath = [](QWidget* parent) {
        return QFileDialog::getSaveFileName(parent, QStringLiteral("Save install file"),
                                            QDir::home().filePath(QStringLiteral("Brisklane.mcpb")),
                                            QStringLiteral("Claude Desktop extension (*.mcpb)"));
    };
    d.tempDir = QDir::tempPath();
    return d;
}

// The server is kept by reference and has to outlive the section, whereas `notices` may be null or
// go first, since it is held in a QPointer. The functions in `desktop` are called without a test,
// so a replacement has to fill in each one that its buttons reach.
McpClientsSection::McpClientsSection(QString bridgePath, McpServer& server, OverlayHost* notices,
                                     Desktop desktop, QWidget* parent)
    : QWidget(parent)
    , _clients(std::move(bridgePath))
    , _server(server)
    , _notices(notices)
    , _desktop(std::move(desktop)) {
    setObjectName(QStringLiteral("McpClientsSection"));
    auto* column = new QVBoxLayout(this);
    // The heading has the settings page's 18 of space above it (8 of them come from the page's row spacing).
    column->setContentsMargins(0, 10, 0, 0);
    column->setSpacing(10);

    auto* heading = new QLabel(QStringLiteral("Connect an AI app"), this);
    heading->setObjectName(QStringLiteral("SectionHeading"));
    heading->setFont(Theme::font(13, QFont::DemiBold));
    column->addWidget(heading);
    auto* note =
        new QLabel(QStringLiteral("Each option points the app at Brisklane on this computer. No access token "
                                  "is stored in the AI app, so rotating the token never breaks it. Keep "
                                  "Brisklane running while you use it."),
                   this);
    note->setObjectName(QStringLiteral("SectionNote"));
    note->setWordWrap(true);
    note->setTextFormat(Qt::PlainText);
    note->setFont(Theme::font(12));
    column->addWidget(note);

    // Looked up once: the warning below and the enabled state of the card buttons both rest on
    // this answer until a new section is built.
    const bool ready = _clients.bridgeExists();
    if (!ready) {
        auto* missing =
            new QLabel(QStringLiteral("The MCP bridge (") + _clients.bridgeFileName() +
                           QStringLiteral(") is missing next to Brisklane. Reinstall Brisklane to use "
                                          "these, or connect over HTTP below."),
                       this);
        missing->setObjectName(QStringLiteral("BridgeMissing"));
        missing->setWordWrap(true);
        missing->setTextFormat(Qt::PlainText);
        missing->setProperty("tone", QStringLiteral("error"));
        missing->setFont(Theme::font(12));
        column->addWidget(missing);
    }

    // Shared by the cards whose file lists servers under `mcpServers`. The VS Code card takes
    // vscodeJson() instead, in line with the `servers` key that its save button passes.
    const QString servers = _clients.mcpServersJson();
    auto copyConfig = [this](const QString& text) { copy(text, QStringLiteral("Config copied")); };
    using Action = McpClientCard::Action;
    // The two booleans in an Action are `primary` and `needsBridge`, in that order: `true, true`
    // is a filled button that needs the bridge, and `false, false` on "Copy command" is an
    // outlined one that works without it. The callables capture `this`, which holds because the
    // cards are children of the section and go with it.
    const std::vector<McpClientCard::Content> contents = {
        {QStringLiteral("Claude Desktop"),
         QStringLiteral(
             "Opens an install file in Claude Desktop, which shows the server and its tools. Click Install "
             "there."),
         {Action{QStringLiteral("Open in Claude"), QStringLiteral("open-in-new"), true, true,
                 [this] { startUserTask(openBundle(), QStringLiteral("Opening the bundle"), this); }},
          Action{QStringLiteral("Save .mcpb file"), QStringLiteral("download"), false, true,
                 [this] { startUserTask(saveBundle(), QStringLiteral("Saving the bundle"), this); }}},
         servers,
         QStringLiteral("claude_desktop_config.json"),
         std::nullopt},
        {QStringLiteral("Claude Code"),
         QStringLiteral(
             "Add it for every project with the command, or save a .mcp.json into one project folder."),
         {Action{QStringLiteral("Copy command"), QStringLiteral("terminal"), false, false,
                 [this] { copy(_clients.claudeCodeCommand(), QStringLiteral("Command copied")); }},
          Action{QStringLiteral("Save .mcp.json to a project"), QStringLiteral("folder-plus"), false, true,
                 [this] {
                     startUserTask(saveIntoProject(QStringLiteral(".mcp.json"), QStringLiteral("mcpServers")),
                                   QStringLiteral("Saving the configuration"), this);
                 }}},
         servers,
         QStringLiteral(".mcp.json"),
         std::nullopt},
        {QStringLiteral("Cursor"),
         QStringLiteral("Opens Cursor with the server filled in. Confirm with Install."),
         {Action{QStringLiteral("Open in Cursor"), QStringLiteral("open-in-new"), true, true,
                 [this] { launch(_clients.cursorInstallUri(), QStringLiteral("Cursor")); }},
          Action{QStringLiteral("Add to ~/.cursor/mcp.json"), QStringLiteral("note-add"), false, true,
                 [this] {
                     startUserTask(mergeInto(McpClients::cursorConfigPath()),
                                   QStringLiteral("Adding the server to the configuration"), this);
                 }}},
         servers,
         QStringLiteral(".cursor/mcp.json"),
         std::nullopt},
        {QStringLiteral("VS Code (Copilot agent mode)"),
         QStringLiteral("Opens VS Code with the server filled in. Confirm with Install."),
         {Action{QStringLiteral("Open in VS Code"), QStringLiteral("open-in-new"), true, true,
                 [this] { launch(_clients.vscodeInstallUri(), QStringLiteral("VS Code")); }},
          Action{QStringLiteral("Insiders"), QStringLiteral("open-in-new"), false, true,
                 [this] { launch(_clients.vscodeInstallUri(true), QStringLiteral("VS Code Insiders")); }},
          Action{QStringLiteral("Save .vscode/mcp.json to a project"), QStringLiteral("folder-plus"), false,
                 true,
                 [this] {
                     startUserTask(
                         saveIntoProject(QStringLiteral(".vscode/mcp.json"), QStringLiteral("servers")),
                         QStringLiteral("Saving the configuration"), this);
                 }}},
         _clients.vscodeJson(),
         QStringLiteral(".vscode/mcp.json"),
         std::nullopt},
        {QStringLiteral("Windsurf"),
         QStringLiteral(
             "Adds Brisklane to Windsurf's MCP config. Then press Refresh in Windsurf's MCP panel."),
         {Action{QStringLiteral("Add to Windsurf"), QStringLiteral("note-add"), true, true,
                 [this] {
                     startUserTask(mergeInto(McpClients::windsurfConfigPath()),
                                   QStringLiteral("Adding the server to the configuration"), this);
                 }}},
         servers,
         QStringLiteral("mcp_config.json"),
         std::nullopt},
        {httpTitle,
         QStringLiteral(
             "For apps that take a URL, such as ChatGPT desktop connectors or LM Studio. This uses the "
             "access token, so update it after rotating the token."),
         {},
         std::nullopt,
         QStringLiteral("HTTP config"),
         QStringLiteral("Start the MCP server to see the URL and token.")},
    };
    for (const McpClientCard::Content& content : contents) {
        auto* c = new McpClientCard(content, ready, copyConfig, this);
        // `_httpCard` has to be found before `_refreshHttp` runs below, since that method uses the
        // pointer without a test.
        if (content.title == httpTitle)
            _httpCard = c;
        column->addWidget(c);
    }
    column->addStretch(1);
    // The signal reports only later changes, so a server that already runs when the section is
    // built needs this first call to show its configuration.
    _refreshHttp();
    connect(&_server, &McpServer::changed, this, &McpClientsSection::_refreshHttp);
}

// Compares accessible names, which each card sets to its title. The match is exact, including
// case, and an unknown title gives null.
McpClientCard* McpClientsSection::card(const QString& title) const {
    for (McpClientCard* c : findChildren<McpClientCard*>()) {
        if (c->accessibleName() == title)
            return c;
    }
    return nullptr;
}

// The configuration stays empty when the server is stopped or when no entry has the HTTP label;
// the card then hides its toggle and shows the note about starting the server.
void McpClientsSection::_refreshHttp() {
    std::optional<QString> config;
    if (_server.isRunning()) {
        for (const auto& [label, text] : _server.clientConfigs(_clients.command())) {
            if (label == httpLabel)
                config = text;
        }
    }
    _httpCard->setConfig(config);
}

// isVisible() is also false when a parent is hidden, so a message is dropped when the user has
// moved to another page. This goes for errors as well as successes.
void McpClientsSection::_notice(const QString& text, bool error) {
    if (_notices && isVisible())
        _notices->showNotice(text, error);
}

// The clipboard is written first and regardless of visibility; only the notice depends on the
// section being on screen.
void McpClientsSection::copy(const QString& text, const QString& notice) {
    QGuiApplication::clipboard()->setText(text);
    _notice(notice);
}

// Only a refusal is reported. When the link is accepted nothing is shown here, because the
// confirmation goes on in the other application.
void McpClientsSection::launch(const QString& link, const QString& appName) {
    if (!_desktop.openUrl(QUrl(link)))
        _notice(appName + QStringLiteral(" did not open. Is it installed? You can copy the config instead."),
                true);
}

// The parameters are taken by value so that they live in the coroutine frame: references could
// dangle once the caller has gone on. The file is changed by McpClients; this method turns the
// result into one of three messages: added, not valid JSON, or could not write.
QCoro::Task<void> McpClientsSection::mergeInto(QString path, QString key, std::optional<Json> entry) {
    const QPointer<McpClientsSection> self(this);
    std::optional<QString> failure;
    const McpClients clients = _clients; // the frame's own copy: the section may go while this runs
    try {
        QCoro::Task<QString> merging = clients.mergeInto(path, std::move(entry), key);
        const QString written = co_await std::move(merging);
        // The pointer is tested first because isVisible() on a destroyed section would be invalid.
        // Leaving here drops only the message, as the file has been written by now.
        if (!self || !isVisible() || !_notices)
            co_return;
        // Made absolute because the path becomes a file URL below, and a relative one would not
        // lead to the file.
        const QString full = QFileInfo(written).absoluteFilePath();
        // The notice can outlive the section, so its button works with a copy of the desktop
        // functions and of the path, not with `this`.
        Desktop desktop = _desktop;
        _notices->showActionNotice(QStringLiteral("Brisklane added to ") + QDir::toNativeSeparators(full),
                                   QStringLiteral("Open file"),
                                   [desktop, full] { desktop.openUrl(QUrl::fromLocalFile(full)); });
        co_return;
    } catch (const McpConfigFormatError&) {
        // Handlers are tried in order, so the one for the format error has to stay ahead of the
        // more general one for Error.
        failure = path + QStringLiteral(" is not valid JSON. Fix it or copy the config instead.");
    } catch (const Error& e) {
        failure = QStringLiteral("Could not write ") + path + QStringLiteral(": ") + e.message();
    }
    // Success returns inside the try block and both handlers set `failure`, so it has a value
    // whenever this line is reached. An exception of another type passes on to whoever awaits the
    // task.
    if (self)
        _notice(*failure, true);
}

// Joins the chosen folder and the relative path: "/home/me/app" with ".vscode/mcp.json" gives
// "/home/me/app/.vscode/mcp.json". Writing and messages are left to `mergeInto`; a cancelled
// dialog ends the task without a message.
QCoro::Task<void> McpClientsSection::saveIntoProject(QString relativePath, QString key) {
    const QString folder = _desktop.pickFolder(this, QStringLiteral("Choose the project folder"));
    if (folder.isEmpty())
        co_return;
    // The `servers` key gets the entry made for VS Code. With another key, such as `mcpServers`,
    // no entry is passed and McpClients::mergeInto receives an empty optional.
    const std::optional<Json> entry =
        key == QLatin1String("servers") ? std::optional<Json>(_clients.vscodeEntry()) : std::nullopt;
    co_await mergeInto(QDir(folder).filePath(relativePath), key, entry);
}

QCoro::Task<void> McpClientsSection::saveBundle() {
    QString path = _desktop.pickBundlePath(this);
    if (path.isEmpty())
        co_return;
    // Lower case is used for the test only: "tools" becomes "tools.mcpb", while "Tools.MCPB" stays
    // as typed. The empty check above has to come first, or a cancelled dialog would turn into a
    // file named ".mcpb".
    if (!path.toLower().endsWith(QLatin1String(".mcpb")))
        path += QStringLiteral(".mcpb");
    const QPointer<McpClientsSection> self(this);
    QString message;
    bool failed = false;
    const McpClients clients = _clients;
    try {
        QCoro::Task<QString> writing = clients.writeMcpb(path);
        const QString written = co_await std::move(writing);
        message = QStringLiteral("Saved ") + QDir::toNativeSeparators(written) +
                  QStringLiteral(". Double-click it to install in Claude Desktop.");
    } catch (const Error& e) {
        failed = true;
        message = QStringLiteral("Could not save: ") + e.message();
    }
    // Both outcomes meet here, with `failed` choosing between a plain notice and an error.
    if (self)
        _notice(message, failed);
}

// Writes the bundle under a fixed name in the temporary folder, so pressing the button again uses
// the same path, and then asks the desktop to open it. The file is not removed afterwards, since
// the application that opens it reads it in its own time.
QCoro::Task<void> McpClientsSection::openBundle() {
    const QString path = QDir(_desktop.tempDir).filePath(QStringLiteral("Brisklane.mcpb"));
    const QPointer<McpClientsSection> self(this);
    std::optional<QString> failure;
    const McpClients clients = _clients;
    try {
        QCoro::Task<QString> writing = clients.writeMcpb(path);
        co_await std::move(writing);
    } catch (const Error& e) {
        failure = QStringLiteral("Could not create the install file: ") + e.message();
    }
    // Needed before either branch, as both the notice and `_desktop` belong to the section.
    // Visibility is not tested, so the file still opens when the user has moved to another page
    // meanwhile.
    if (!self)
        co_return;
    if (failure) {
        _notice(*failure, true);
        co_return;
    }
    if (!_desktop.openUrl(QUrl::fromLocalFile(path)))
        _notice(QStringLiteral(
                    "Claude Desktop did not open the file. Install Claude Desktop, or use Save .mcpb file."),
                true);
}

} // namespace brisklane
