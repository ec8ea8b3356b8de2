/*
 * Builds the dialog that edits one host, checks what was entered and hands the result to the
 * store. The constructor copies the stored record, or a fresh one, into the controls, and from
 * then on the controls hold the edits until save() reads them back. save() runs its checks in
 * order (address and user, unique name, jump chain), writes the fields over the record as the
 * store holds it by then, and awaits the store. The dialog can be destroyed during that wait or
 * while the file picker is open, so both places check a QPointer before they touch a member.
 * editHost() turns the dialog's result into a bool.
 */
#include "hosts/host_editor.h"

#include "error.h"
#include "hosts/command_rules_editor.h"
#include "hosts/shell_integration_section.h"
#include "platform/ssh_agent.h"
#include "shell/dialogs.h"
#include "shell/form.h"
#include "shell/toggle_switch.h"
#include "shell/tool_icon.h"
#include "ssh/fingerprint.h"
#include "ssh/ssh_pool.h"
#include "storage/app_store.h"
#include "theme/theme.h"

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace brisklane {

namespace {

// Fixed width of the scrolled body. The scroll area is at least 8 wider, and the preferred width
// adds the outer margins of 24 on each side: 480 + 8 + 48 = 536.
constexpr int contentWidth = 480;

// A setting that is on or off: its title (13.5) and a hint under it, the switch named `name` at the right, in
// a row of its own added to `column`. Gives the switch; the row is its parent.
ToggleSwitch* addSwitchRow(QVBoxLayout* column, QWidget* body, const QString& name, const QString& title,
                           const QString& hint, bool on) {
    auto* row = new QWidget(body);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* titleLabel = new QLabel(title, row);
    titleLabel->setFont(Theme::font(13.5));
    texts->addWidget(titleLabel);
    texts->addWidget(form::hint(hint, row));
    // The stretch of 1 gives the texts all the spare width, which pushes the switch to the right
    // edge.
    layout->addLayout(texts, 1);
    auto* toggle = new ToggleSwitch(row);
    toggle->setObjectName(name);
    toggle->setAccessibleName(title);
    // Set before the caller can connect to the switch, so the starting state reaches no handler of
    // the caller. Whatever depends on the switch needs its first state set by hand.
    toggle->setChecked(on);
    layout->addWidget(toggle, 0, Qt::AlignVCenter);
    column->addWidget(row);
    return toggle;
}
// A private key file is a few kilobytes; anything far larger is not one.
constexpr qint64 keyFileLimit = 1024 * 1024;

// The segment text for a sign-in method; a value without a case of its own reads "Password".
QString authLabel(AuthType auth) {
    switch (auth) {
    case AuthType::publicKey:
        return QStringLiteral("Private key");
    case AuthType::keyboardInteractive:
        return QStringLiteral("Interactive");
    case AuthType::agent:
        return QStringLiteral("Agent");
    default:
        return QStringLiteral("Password");
    }
}

// Turns an empty field into an absent value, the reverse of the value_or(QString()) with which the
// constructor fills the fields. It does not trim: a password of one space stays a value, and
// callers trim first where outer spaces do not count.
std::optional<QString> orNone(const QString& text) {
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

// An id that the store does not know is treated like an empty one: the dialog becomes "New host"
// and _hostId takes the fresh record's id. Widgets are created in the order in which they appear,
// and later steps rely on earlier ones, such as the switch that shows and hides the rows below it.
HostEditor::HostEditor(AppStore& store, const QString& hostId, QWidget* parent)
    : OverlayCard(parent)
    , _store(store)
    , _hostId(hostId)
    , _isNew(hostId.isEmpty() || !store.hostById(hostId)) {
    if (!_isNew) {
        _h = *store.hostById(hostId);
    } else {
        _h.username = QStringLiteral("root");
        _hostId = _h.id;
    }
    // The choice lives in _auth while the dialog is open; _h keeps the method the record was
    // opened with.
    _auth = _h.authType;
    const QString title = _isNew ? QStringLiteral("New host") : QStringLiteral("Edit host");
    setAccessibleName(title);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 20, 24, 16);
    outer->setSpacing(16);
    outer->addWidget(form::title(title, this));

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Has no parent at first; the scroll area takes ownership in setWidget() below.
    auto* body = new QWidget();
    body->setFixedWidth(contentWidth);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    _name = form::lineEdit(QStringLiteral("NameField"), QStringLiteral("Name"), _h.name, body);
    column->addWidget(form::labelled(QStringLiteral("Name"), _name, body));
    column->addWidget(
        form::hint(QStringLiteral("Unique. AI assistants refer to this connection by this name."), body));
    _nameError = new QLabel(body);
    _nameError->setObjectName(QStringLiteral("NameError"));
    // Plain text, because the message repeats the name the user typed, which must not be read as
    // markup.
    _nameError->setTextFormat(Qt::PlainText);
    _nameError->setWordWrap(true);
    _nameError->setProperty("tone", QStringLiteral("error"));
    _nameError->setFont(Theme::font(12));
    // Room for two lines of text: with a line spacing of 15 the label grows to 32 at most.
    _nameError->setMaximumHeight(QFontMetrics(_nameError->font()).lineSpacing() * 2 + 2);
    _nameError->hide();
    column->addWidget(_nameError);

    auto* addressRow = new QHBoxLayout();
    addressRow->setSpacing(12);
    _host = form::lineEdit(QStringLiteral("HostField"), QStringLiteral("Hostname / IP"), _h.host, body);
    _port =
        form::lineEdit(QStringLiteral("PortField"), QStringLiteral("Port"), QString::number(_h.port), body);
    addressRow->addWidget(form::labelled(QStringLiteral("Hostname / IP"), _host, body), 3);
    addressRow->addWidget(form::labelled(QStringLiteral("Port"), _port, body), 1);
    column->addLayout(addressRow);

    _user = form::lineEdit(QStringLiteral("UserField"), QStringLiteral("Username"), _h.username, body);
    column->addWidget(form::labelled(QStringLiteral("Username"), _user, body));
    _group = form::lineEdit(QStringLiteral("GroupField"), QStringLiteral("Group (optional)"),
                            _h.group.value_or(QString()), body);
    column->addWidget(form::labelled(QStringLiteral("Group (optional)"), _group, body));

    // The position in this list is also the segment's index, so the labels must be built from it
    // in the same order. A host that signs in with a private key starts on segment 1.
    _authTypes = offeredAuthTypes(_auth, platform::sshAgentSupported);
    QStringList authLabels;
    for (AuthType type : _authTypes)
        authLabels << authLabel(type);
    const auto current = std::find(_authTypes.begin(), _authTypes.end(), _auth);
    _authSelector = new SegmentedControl(
        authLabels, current == _authTypes.end() ? 0 : int(current - _authTypes.begin()), body);
    _authSelector->setObjectName(QStringLiteral("AuthSelector"));
    connect(_authSelector, &SegmentedControl::selected, this, [this](int index) {
        _auth = _authTypes.at(std::size_t(index));
        _update();
    });
    column->addWidget(_authSelector);

    _password = form::lineEdit(QStringLiteral("PasswordField"), QStringLiteral("Password"),
                               _h.password.value_or(QString()), body);
    _password->setEchoMode(QLineEdit::Password);
    _passwordBox = form::labelled(QStringLiteral("Password"), _password, body);
    column->addWidget(_passwordBox);

    // Holds the key, its passphrase and the certificate, so that _update() shows or hides the
    // three together.
    _keyBox = new QWidget(body);
    auto* keyColumn = new QVBoxLayout(_keyBox);
    keyColumn->setContentsMargins(0, 0, 0, 0);
    keyColumn->setSpacing(12);
    auto* keyRow = new QHBoxLayout();
    keyRow->setSpacing(8);
    _key = new QPlainTextEdit(_keyBox);
    _key->setObjectName(QStringLiteral("KeyField"));
    _key->setAccessibleName(QStringLiteral("Private key (PEM / OpenSSH)"));
    _key->setFont(Theme::monospaceFont(12));
    _key->setPlainText(_h.privateKey.value_or(QString()));
    // Tab would otherwise be typed into the key instead of moving on to the next control.
    _key->setTabChangesFocus(true);
    // Four lines of text plus 26, so 90 with a line spacing of 16; a longer key scrolls inside the
    // field.
    _key->setFixedHeight(QFontMetrics(_key->font()).lineSpacing() * 4 + 26);
    keyRow->addWidget(form::labelled(QStringLiteral("Private key (PEM / OpenSSH)"), _key, _keyBox), 1);
    auto* import = new ToolIcon(QStringLiteral("file-import"), QStringLiteral("Import key file"), _keyBox);
    import->setObjectName(QStringLiteral("ImportKeyButton"));
    connect(import, &QAbstractButton::clicked, this, &HostEditor::_pickKeyFile);
    keyRow->addWidget(import, 0, Qt::AlignBottom);
    keyColumn->addLayout(keyRow);
    _phrase = form::lineEdit(QStringLiteral("PassphraseField"), QStringLiteral("Key passphrase (optional)"),
                             _h.privateKeyPassphrase.value_or(QString()), _keyBox);
    _phrase->setEchoMode(QLineEdit::Password);
    keyColumn->addWidget(form::labelled(QStringLiteral("Key passphrase (optional)"), _phrase, _keyBox));
    // A certificate of the key from the server's user CA (the "-cert.pub" file beside it).
    _certificate = form::lineEdit(QStringLiteral("CertificateField"),
                                  QStringLiteral("Certificate (optional, id_…-cert.pub)"),
                                  _h.certificate.value_or(QString()), _keyBox);
    _certificate->setFont(Theme::monospaceFont(12));
    keyColumn->addWidget(form::labelled(QStringLiteral("Certificate (optional)"), _certificate, _keyBox));
    column->addWidget(_keyBox);

    _agentHint = form::hint(
        QStringLiteral(
            "Signs in with the keys of your running SSH agent (ssh-agent, found through SSH_AUTH_SOCK)."),
        body);
    _agentHint->setObjectName(QStringLiteral("AgentHint"));
    column->addWidget(_agentHint);

    // Jump host: another saved host whose connection carries this one's.
    _jumpHost = new QComboBox(body);
    _jumpHost->setObjectName(QStringLiteral("JumpHostChoice"));
    _jumpHost->setAccessibleName(QStringLiteral("Jump host (optional)"));
    // Each entry carries a host id as its data. The empty one here means no jump host, and save()
    // stores it as an absent value.
    _jumpHost->addItem(QStringLiteral("None (connect directly)"), QString());
    // Pointers into the store's list, so that sorting moves no records. They are used only within
    // this constructor, as a later change to the list could leave them dangling. The host itself
    // is left out: it cannot be its own jump host.
    std::vector<const Host*> others;
    for (const Host& other : store.hosts)
        if (other.id != _hostId)
            others.push_back(&other);
    std::sort(others.begin(), others.end(),
              [](const Host* a, const Host* b) { return a->name.compare(b->name, Qt::CaseInsensitive) < 0; });
    for (const Host* other : others) {
        const QString where =
            other->username + QLatin1Char('@') + other->host +
            (other->port == 22 ? QString() : QLatin1Char(':') + QString::number(other->port));
        _jumpHost->addItem(other->name + QStringLiteral("  (") + where + QLatin1Char(')'), other->id);
    }
    if (_h.jumpHostId && !_h.jumpHostId->isEmpty()) {
        // Searches by id, so a jump host that was renamed is still found; -1 means that no entry
        // has the id.
        const int at = _jumpHost->findData(*_h.jumpHostId);
        if (at >= 0) {
            _jumpHost->setCurrentIndex(at);
        } else {
            // The saved jump host is gone; the choice says so until the user picks another.
            _jumpHost->addItem(QStringLiteral("Missing host (deleted)"), *_h.jumpHostId);
            // addItem() appends, so the entry just added is the last one.
            _jumpHost->setCurrentIndex(_jumpHost->count() - 1);
        }
    }
    column->addWidget(form::labelled(QStringLiteral("Jump host (optional)"), _jumpHost, body));
    _jumpError = new QLabel(body);
    _jumpError->setObjectName(QStringLiteral("JumpHostError"));
    _jumpError->setTextFormat(Qt::PlainText);
    _jumpError->setWordWrap(true);
    _jumpError->setProperty("tone", QStringLiteral("error"));
    _jumpError->setFont(Theme::font(12));
    _jumpError->hide();
    column->addWidget(_jumpError);

    _allowAi =
        addSwitchRow(column, body, QStringLiteral("AllowAiSwitch"), QStringLiteral("Allow AI access (MCP)"),
                     QStringLiteral("AI tools can see and act on this host. Each command still needs "
                                    "your approval."),
                     _h.allowAi);
    // The read-only level, only while AI access is on.
    _aiReadOnly =
        addSwitchRow(column, body, QStringLiteral("AiReadOnlySwitch"), QStringLiteral("Read-only AI access"),
                     QStringLiteral("AI tools may only look: list and read files, system info, terminal "
                                    "output. Commands, writes and typing are refused."),
                     _h.aiReadOnly);
    // The row that addSwitchRow() made around the switch; hiding it takes the title and hint
    // along.
    _aiReadOnlyRow = _aiReadOnly->parentWidget();
    // toggled is emitted only on a change, so the first state is set here and the connection
    // covers the later ones.
    _aiReadOnlyRow->setVisible(_h.allowAi);
    connect(_allowAi, &QAbstractButton::toggled, _aiReadOnlyRow, &QWidget::setVisible);
    _sessionLog =
        addSwitchRow(column, body, QStringLiteral("SessionLogSwitch"), QStringLiteral("Session log"),
                     QStringLiteral("Write this host's terminal output to a file in the logs folder, "
                                    "also while session logs are off in Settings."),
                     _h.sessionLog);
    // Must come after _allowAi exists, because the command rules connect to it.
    _addRecordingAndRules(column, body);
    column->addWidget(new ShellIntegrationSection(body));

    _pinnedRow = new QFrame(body);
    _pinnedRow->setObjectName(QStringLiteral("PinnedKeyRow"));
    auto* pinnedLayout = new QHBoxLayout(_pinnedRow);
    pinnedLayout->setContentsMargins(0, 0, 0, 0);
    auto* pinnedTexts = new QVBoxLayout();
    pinnedTexts->setSpacing(2);
    auto* pinnedTitle = new QLabel(QStringLiteral("Pinned host key"), _pinnedRow);
    pinnedTitle->setFont(Theme::font(13.5));
    pinnedTexts->addWidget(pinnedTitle);
    _pinnedText = new QLabel(fingerprintDisplay(_h.hostKeyFingerprint.value_or(QString())), _pinnedRow);
    _pinnedText->setObjectName(QStringLiteral("PinnedKeyText"));
    _pinnedText->setTextFormat(Qt::PlainText);
    _pinnedText->setFont(Theme::monospaceFont(11));
    _pinnedText->setProperty("tone", QStringLiteral("muted"));
    _pinnedText->setWordWrap(true);
    // Lets the user select the fingerprint, to copy it or compare it elsewhere.
    _pinnedText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    pinnedTexts->addWidget(_pinnedText);
    pinnedLayout->addLayout(pinnedTexts, 1);
    QPushButton* forget =
        form::button(QStringLiteral("Forget"), "outlined", QStringLiteral("ForgetKeyButton"), _pinnedRow);
    connect(forget, &QPushButton::clicked, this, &HostEditor::forgetPinnedKey);
    pinnedLayout->addWidget(forget, 0, Qt::AlignVCenter);
    _pinnedRow->setVisible(_h.hostKeyFingerprint && !_h.hostKeyFingerprint->isEmpty());
    column->addWidget(_pinnedRow);
    column->addStretch(1);

    // The body gets its layout before this call, as QScrollArea requires for the widget to show
    // properly.
    scroll->setWidget(body);
    scroll->setMinimumWidth(contentWidth + 8);
    outer->addWidget(scroll, 1);

    const form::CancelSave buttons = form::addCancelSaveRow(outer, this);
    // An empty result means cancelled; editHost() reports it as false.
    connect(buttons.cancel, &QPushButton::clicked, this, [this] { finish(std::nullopt); });
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // Task object.
    connect(buttons.save, &QPushButton::clicked, this, [this] { save(); });
    // Enter in a single-line field saves. The key field is not in the list, since Enter starts a
    // new line there.
    for (QLineEdit* field : {_name, _host, _port, _user, _group, _password, _phrase, _certificate})
        connect(field, &QLineEdit::returnPressed, this, [this] { save(); });

    // A new host starts at the address, which save() requires; the name may stay blank and then
    // becomes the address.
    setInitialFocus(_isNew ? _host : _name);
    // Needs the password box, key box and agent hint to exist, and must run before the size below
    // is measured, because hidden widgets do not count in the body's size hint.
    _update();
    // Tall enough for every field; a smaller window scrolls the body.
    setPreferredSize(QSize(contentWidth + 8 + 48, body->sizeHint().height() + 130));
}

// Continues the constructor's column at the point of the call; _allowAi must have been created
// already.
void HostEditor::_addRecordingAndRules(QVBoxLayout* column, QWidget* body) {
    _sessionRecording = addSwitchRow(
        column, body, QStringLiteral("SessionRecordingSwitch"), QStringLiteral("Record sessions"),
        QStringLiteral("Record this host's terminals with their timing in the logs folder (.cast files that "
                       "replay in Brisklane), also while recording is off in Settings."),
        _h.sessionRecording);
    // The command rules concern AI access, so they show only while it is on.
    _commandRules = new CommandRulesEditor(_h.aiAllowCommands, _h.aiDenyCommands, body);
    // Hiding the rules does not clear them: save() reads both lists also while AI access is off.
    _commandRules->setVisible(_h.allowAi);
    connect(_allowAi, &QAbstractButton::toggled, _commandRules, &QWidget::setVisible);
    column->addWidget(_commandRules);
}

// Fits the credential fields to _auth, at the end of the constructor and after each pick in the
// selector. It changes only what is visible: a key that was pasted before switching to "Password"
// stays in its field and is saved with the record.
void HostEditor::_update() {
    const bool key = _auth == AuthType::publicKey;
    const bool agent = _auth == AuthType::agent;
    // With a key the password stays at hand: a server may ask for it after the key (sshd's
    // AuthenticationMethods publickey,password).
    _passwordBox->setVisible(!agent);
    // The caption is found by type inside the box, so the first QLabel there has to be the
    // caption.
    if (auto* caption = _passwordBox->findChild<QLabel*>())
        caption->setText(key ? QStringLiteral("Password (optional, if the server asks after the key)")
                             : QStringLiteral("Password"));
    _keyBox->setVisible(key);
    _agentHint->setVisible(agent);
}

// The file picker runs an event loop of its own, in which this dialog may be destroyed; self is
// checked before a member is touched. An empty path means that the user cancelled.
void HostEditor::_pickKeyFile() {
    QPointer<HostEditor> self(this);
    const QString path = QFileDialog::getOpenFileName(window(), QStringLiteral("Import key file"));
    if (self && !path.isEmpty())
        importKeyFile(path);
}

// The size is checked before reading, so a huge file picked by mistake is never loaded. The limit
// is 1,048,576 bytes, and a file of exactly that size still passes.
void HostEditor::importKeyFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > keyFileLimit)
        return;
    const QByteArray bytes = file.readAll();
    // readAll() reports no failure itself and may return part of the file, so the error is checked
    // before the key field is overwritten.
    if (file.error() != QFileDevice::NoError)
        return;
    _key->setPlainText(QString::fromUtf8(bytes));
    // ssh-keygen -s writes the certificate beside the key; it comes along when it is there.
    QFile certificate(path + QStringLiteral("-cert.pub"));
    // For a key id_ed25519 this is id_ed25519-cert.pub. A missing file has size 0 and passes the
    // first test, then fails to open, which leaves the certificate field as it was.
    if (certificate.size() <= keyFileLimit && certificate.open(QIODevice::ReadOnly)) {
        // Trimmed because the file ends in a line break, which does not belong in a single-line
        // field.
        const QByteArray line = certificate.readAll().trimmed();
        if (certificate.error() == QFileDevice::NoError && !line.isEmpty())
            _certificate->setText(QString::fromUtf8(line));
    }
}

// Clears the pin in both copies: save() starts from the stored record, or from _h when that record
// is gone, and neither may bring the old key back.
void HostEditor::forgetPinnedKey() {
    if (Host* live = _store.hostById(_hostId))
        live->hostKeyFingerprint.reset();
    _h.hostKeyFingerprint.reset();
    _pinnedRow->hide();
}

// Hiding the label keeps its old text, so the hidden flag decides. isHidden() is used because
// isVisible() would also be false while the dialog itself is not on screen.
QString HostEditor::nameError() const {
    return _nameError->isHidden() ? QString() : _nameError->text();
}

QString HostEditor::jumpHostError() const {
    return _jumpError->isHidden() ? QString() : _jumpError->text();
}

// Each failed check returns before anything is written, so the stored record stays untouched until
// all of them pass. The checks use the trimmed texts.
QCoro::Task<void> HostEditor::save() {
    // A second click or Enter while the store is still writing does nothing.
    if (_saving)
        co_return;
    const QString address = _host->text().trimmed();
    const QString user = _user->text().trimmed();
    if (address.isEmpty() || user.isEmpty())
        co_return;
    QString name = _name->text().trimmed();
    // The address stands in before the uniqueness check, so a name made this way must be unique
    // too.
    if (name.isEmpty())
        name = address;
    // Letter case does not make names different: "Web" clashes with "web". The host's own entry is
    // skipped by id, so it can keep its name.
    const QString lower = name.toLower();
    for (const Host& other : _store.hosts) {
        if (other.id != _hostId && other.name.toLower() == lower) {
            _nameError->setText(
                QStringLiteral("Another connection is already named \"") + name +
                QStringLiteral("\". Names must be unique (AI tools pick connections by name)."));
            _nameError->show();
            co_return;
        }
    }
    _nameError->hide();
    const QString jumpId = _jumpHost->currentData().toString();
    {
        // A throwaway copy that carries the jump host chosen in the dialog. The other hosts of the
        // chain are looked up in the store, as they are now; an empty answer means that the chain
        // is fine.
        Host probe = _h;
        probe.id = _hostId;
        probe.name = name;
        probe.jumpHostId = orNone(jumpId);
        const QString problem = SshPool::jumpChainProblem(
            probe, [this](const QString& id) -> const Host* { return _store.hostById(id); });
        if (!problem.isEmpty()) {
            _jumpError->setText(problem);
            _jumpError->show();
            co_return;
        }
    }
    _jumpError->hide();
    // The stored record when it still exists (it may have been pinned or changed since the dialog opened).
    Host h = _store.hostById(_hostId) ? *_store.hostById(_hostId) : _h;
    // Only values that have a control are overwritten; others, such as the pinned key, stay as the
    // store holds them.
    h.name = name;
    h.host = address;
    bool isNumber = false;
    // Text that is not a whole decimal number, such as a blank field or "abc", gives port 22.
    const int port = _port->text().trimmed().toInt(&isNumber, 10);
    h.port = isNumber ? port : 22;
    h.username = user;
    h.authType = _auth;
    // Password and passphrase are taken as typed, since spaces can be part of them; key,
    // certificate and group are trimmed. All are stored whichever sign-in method is chosen.
    h.password = orNone(_password->text());
    h.privateKey = orNone(_key->toPlainText().trimmed());
    h.privateKeyPassphrase = orNone(_phrase->text());
    h.certificate = orNone(_certificate->text().trimmed());
    h.group = orNone(_group->text().trimmed());
    h.allowAi = _allowAi->isChecked();
    h.aiReadOnly = _aiReadOnly->isChecked();
    h.sessionLog = _sessionLog->isChecked();
    h.sessionRecording = _sessionRecording->isChecked();
    h.aiAllowCommands = _commandRules->allowRules();
    h.aiDenyCommands = _commandRules->denyRules();
    h.jumpHostId = orNone(jumpId);
    // Set before the wait below, during which the event loop can deliver another click.
    _saving = true;
    QPointer<HostEditor> self(this);
    std::optional<QString> failure;
    try {
        auto saving = _store.upsertHost(std::move(h));
        co_await std::move(saving);
    } catch (const Error& error) {
        // Only noted here: the label that shows it may be gone, which the check of self below
        // finds out.
        failure = error.message();
    }
    if (!self)
        co_return;
    // Cleared also after a failure, so that the user can try again.
    _saving = false;
    if (failure) {
        // A failure of the store uses the name's error label, so nameError() returns it as well.
        _nameError->setText(*failure);
        _nameError->show();
        co_return;
    }
    // editHost() looks only at whether there is a result, not at its text.
    finish(QStringLiteral("saved"));
}

std::vector<AuthType> offeredAuthTypes(AuthType current, bool agentReachable) {
    std::vector<AuthType> types{AuthType::password, AuthType::publicKey, AuthType::keyboardInteractive};
    // Added last, so the other three keep their positions. A host that uses the agent gets four
    // entries even where no agent can be reached; one with a password gets three there.
    if (agentReachable || current == AuthType::agent)
        types.push_back(AuthType::agent);
    return types;
}

QCoro::Task<bool> editHost(OverlayHost& overlay, AppStore& store, QString hostId) {
    auto opening = openCard(overlay, new HostEditor(store, hostId));
    // Saving finishes the card with a text and gives true; Cancel finishes it with no value and
    // gives false.
    co_return (co_await std::move(opening)).has_value();
}

} // namespace brisklane
