/*
 * Shows the PIN buttons, the storage paths and the crash report switch, and runs the prompts that
 * set, change or remove the PIN. Two members steer the buttons: `_pinSet`, which is empty until
 * AppPin has answered, and `_busy`, which is true while a PIN flow runs; `_showPinButtons` has to
 * run after either changes. `setPin` and `removePin` are coroutines that stay suspended while a
 * prompt is open, so they work with local copies and test a QPointer before touching the tab. Both
 * finish in `_endPinFlow`, which frees the buttons, shows the message and emits `pinFlowEnded`.
 */
#include "settings/security_tab.h"

#include "app_info.h"
#include "diagnostics/crash_log.h"
#include "security/app_pin.h"
#include "settings/switch_row.h"
#include "shell/dialogs.h"
#include "shell/form.h"
#include "shell/overlay_host.h"
#include "shell/user_task.h"
#include "storage/app_store.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace brisklane {

namespace {

// Makes the path selectable, so that it can be copied with the mouse, and returns the same label
// so that the caller can go on to name it.
QLabel* pathLine(QLabel* label) {
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// An obscured prompt in `dialogs`; none when it is cancelled or the window has gone.
QCoro::Task<std::optional<QString>> ask(QPointer<OverlayHost> dialogs, QString title) {
    if (!dialogs)
        co_return std::nullopt;
    QCoro::Task<std::optional<QString>> asking = promptText(*dialogs, std::move(title), QString(), true);
    co_return co_await std::move(asking);
}

// False for no answer; otherwise AppPin.verify.
QCoro::Task<bool> verify(AppPin& pin, std::optional<QString> text) {
    // A cancelled prompt and a wrong PIN both come back as false, so the callers treat them alike
    // and show "Wrong PIN" for either.
    if (!text)
        co_return false;
    QCoro::Task<bool> verifying = pin.verify(*text);
    co_return co_await std::move(verifying);
}

} // namespace

// `dialogs` serves both as the host given to SettingsPage and as the place where the PIN prompts
// open. `crashLog` may be null and `configDir` may be an empty function; the store and the PIN
// object are kept by reference and have to outlive the tab.
SecurityTab::SecurityTab(AppStore& store, AppPin& pin, std::function<QString()> configDir, CrashLog* crashLog,
                         OverlayHost* dialogs, QWidget* parent)
    : SettingsPage(QStringLiteral("SecurityTab"), dialogs, parent)
    , _appStore(store)
    , _pin(pin)
    , _crashLog(crashLog)
    , _dialogs(dialogs) {
    addHeading(QStringLiteral("App PIN"));
    addText(
        QStringLiteral("Locks Brisklane on start. Required for device sync: the receiving device must enter "
                       "this PIN to decrypt credentials you send."),
        12, "muted");
    auto* pinRow = new QHBoxLayout();
    pinRow->setSpacing(8);
    _setPin = form::button(QStringLiteral("Set PIN"), "filled", QStringLiteral("SetPinButton"), content());
    _removePin =
        form::button(QStringLiteral("Remove PIN"), "outlined", QStringLiteral("RemovePinButton"), content());
    pinRow->addWidget(_setPin);
    pinRow->addWidget(_removePin);
    pinRow->addStretch(1);
    add(pinRow);
    connect(_setPin, &QPushButton::clicked, this,
            [this] { startUserTask(setPin(), QStringLiteral("Setting the PIN"), this); });
    connect(_removePin, &QPushButton::clicked, this,
            [this] { startUserTask(removePin(), QStringLiteral("Removing the PIN"), this); });

    addHeading(QStringLiteral("Storage"));
    const QString vault = QDir::toNativeSeparators(QDir(store.dir).filePath(QStringLiteral("vault.bin")));
    pathLine(addText(QStringLiteral("Vault (AES-256-GCM, key in OS keychain): ") + vault))
        ->setObjectName(QStringLiteral("VaultLine"));
    // Where the key really is: the keychain, or the owner-only file chosen on a desktop without one.
    addText(store.keychain().protectionNote(), 12, "muted")->setObjectName(QStringLiteral("KeyNote"));
    // The function is tested before the call because calling an empty std::function throws.
    const QString audit = QDir::toNativeSeparators(
        QDir(configDir ? configDir() : QString()).filePath(QStringLiteral("audit.jsonl")));
    pathLine(addText(QStringLiteral("AI/MCP audit log: ") + audit))
        ->setObjectName(QStringLiteral("AuditLine"));
    // Added without text to fix its place on the page; `_refresh` fills it in, or hides it when
    // there is no crash log file.
    _crashLine = pathLine(addText(QString()));
    _crashLine->setObjectName(QStringLiteral("CrashLogLine"));

    addHeading(QStringLiteral("Diagnostics"));
    _crashReports = new SwitchRow(
        QStringLiteral("CrashReportsSwitch"), QStringLiteral("Send crash reports"),
        QStringLiteral(
            "When Brisklane crashes, send the error and stack trace to help fix it. Hostnames, IP "
            "addresses and e-mail addresses are removed. Hosts, keys and terminal output are never "
            "sent."),
        content());
    add(_crashReports);
    connect(_crashReports, &SwitchRow::toggledByUser, this, [this](bool on) {
        startUserTask(updateSettings(_appStore, [on](AppSettings& s) { s.sendCrashReports = on; }),
                      QStringLiteral("Saving the setting"), this);
        _refresh(); // the settings hold the new value from here on, while the save goes on
    });

    addText(QStringLiteral("Version ") + appinfo::version())->setObjectName(QStringLiteral("VersionLine"));
    finish();

    connect(&store, &AppStore::changed, this, &SecurityTab::_refresh);
    _refresh();
    // `_pinSet` is still empty here, so this shows a disabled "Set PIN" and hides the remove
    // button until the task started below has its answer.
    _showPinButtons();
    startUserTask(_readPinSet(), QStringLiteral("Reading the PIN setting"), this);
}

// Covers the crash report switch and the crash log line only. The PIN buttons do not depend on the
// store and are updated by `_showPinButtons`.
void SecurityTab::_refresh() {
    _crashReports->setValue(_appStore.settings.sendCrashReports);
    const QString crashFile = _crashLog ? _crashLog->file() : QString();
    _crashLine->setVisible(!crashFile.isEmpty());
    _crashLine->setText(crashFile.isEmpty()
                            ? QString()
                            : QStringLiteral("Crash log: ") + QDir::toNativeSeparators(crashFile));
}

void SecurityTab::_showPinButtons() {
    // An unknown state counts as "not set" for the text and the visibility, but the has_value()
    // tests below keep the buttons disabled in that case.
    const bool set = _pinSet.value_or(false);
    _setPin->setText(set ? QStringLiteral("Change PIN") : QStringLiteral("Set PIN"));
    _removePin->setVisible(set);
    // Until AppPin has answered, nobody may set a PIN without being asked for the one that may exist.
    _setPin->setEnabled(!_busy && _pinSet.has_value());
    _removePin->setEnabled(!_busy && _pinSet.has_value());
}

// Runs once, from the constructor. If reading fails, `_pinSet` stays empty, so the error is shown
// and both buttons remain disabled.
QCoro::Task<void> SecurityTab::_readPinSet() {
    const QPointer<SecurityTab> self(this);
    try {
        const bool set = co_await _pin.isSet();
        if (!self)
            co_return;
        _pinSet = set;
        _showPinButtons();
    } catch (const std::exception& e) {
        if (self)
            notice(QString::fromUtf8(e.what()), true);
    }
}

// Asks for the current PIN if there is one, then for the new one, then for its confirmation. `go`
// carries the result from step to step: a wrong current PIN sets it to false, the later blocks are
// skipped, and "Wrong PIN" reaches `_endPinFlow` with nothing stored.
QCoro::Task<void> SecurityTab::setPin() {
    // Stops a second flow from starting while one has a prompt open. An empty `_pinSet` also ends
    // it, because the flow could not tell whether to ask for a current PIN.
    if (_busy || !_pinSet)
        co_return;
    // The coroutine works with these from here on: the tab may close while a prompt is open.
    const QPointer<SecurityTab> self(this);
    const QPointer<OverlayHost> dialogs = _dialogs;
    AppPin& pin = _pin;
    // Read before the first co_await, after which the member may no longer exist.
    const bool wasSet = *_pinSet;
    _busy = true;
    _showPinButtons();
    QString message;
    // Starts as true and is cleared only once the PIN has been stored, so an early stop or an
    // exception is reported as an error without further care.
    bool failed = true;
    try {
        // Each step goes on only while the tab is still there: a closed dialog leaves the PIN as it was.
        bool go = true;
        if (wasSet) {
            QCoro::Task<std::optional<QString>> asking = ask(dialogs, QStringLiteral("Current PIN"));
            const std::optional<QString> current = co_await std::move(asking);
            QCoro::Task<bool> verifying = verify(pin, current);
            go = co_await std::move(verifying);
            if (!go)
                message = QStringLiteral("Wrong PIN");
        }
        std::optional<QString> chosen;
        if (go && self) {
            QCoro::Task<std::optional<QString>> asking = ask(dialogs, QStringLiteral("New PIN (4-8 digits)"));
            chosen = co_await std::move(asking);
            // `chosen` is tested before it is dereferenced: a cancelled prompt stops here and
            // gives the same message as a PIN of the wrong form.
            go = chosen && AppPin::isValidFormat(*chosen);
            if (!go)
                message = QStringLiteral("PIN must be 4-8 digits");
        }
        if (go && self) {
            QCoro::Task<std::optional<QString>> asking = ask(dialogs, QStringLiteral("Confirm PIN"));
            const std::optional<QString> confirmed = co_await std::move(asking);
            go = confirmed == chosen; // a cancelled prompt never matches
            if (!go)
                message = QStringLiteral("PINs do not match");
        }
        if (go && self) {
            // `go` can be true here only if `chosen` has a value, so the dereference holds. If
            // storing throws, `_pinSet` is not changed and the buttons go back to what they showed
            // before.
            QCoro::Task<void> storing = pin.set(*chosen);
            co_await std::move(storing);
            if (self)
                _pinSet = true;
            message = QStringLiteral("PIN set");
            failed = false;
        }
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    }
    if (self)
        _endPinFlow(message, failed);
}

// Works only when a PIN is known to be set, and asks for it once before clearing it. When the tab
// closes during the prompt, the PIN is left in place even if the answer was right.
QCoro::Task<void> SecurityTab::removePin() {
    if (_busy || !_pinSet.value_or(false))
        co_return;
    const QPointer<SecurityTab> self(this);
    const QPointer<OverlayHost> dialogs = _dialogs;
    AppPin& pin = _pin;
    _busy = true;
    _showPinButtons();
    QString message;
    try {
        QCoro::Task<std::optional<QString>> asking = ask(dialogs, QStringLiteral("Current PIN"));
        const std::optional<QString> current = co_await std::move(asking);
        QCoro::Task<bool> verifying = verify(pin, current);
        const bool right = co_await std::move(verifying);
        if (!right) {
            message = QStringLiteral("Wrong PIN");
        } else if (self) {
            QCoro::Task<void> clearing = pin.clear();
            co_await std::move(clearing);
            if (self)
                _pinSet = false;
        }
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    }
    // Passing true does not turn a success into an error: after a removal `message` is empty, so
    // `_endPinFlow` shows no notice and the changed buttons are the only sign.
    if (self)
        _endPinFlow(message, true);
}

void SecurityTab::_endPinFlow(const QString& message, bool failed) {
    // Cleared before the buttons are updated, or they would stay disabled. The signal comes last,
    // so that a listener finds the buttons and `_pinSet` in their final state.
    _busy = false;
    _showPinButtons();
    if (!message.isEmpty())
        notice(message, failed);
    Q_EMIT pinFlowEnded();
}

} // namespace brisklane
