#pragma once

#include "settings/settings_page.h"

#include <optional>

class QLabel;
class QPushButton;

namespace brisklane {

class AppPin;
class CrashLog;
class SwitchRow;

// The Security tab: the app PIN (set, change, remove), where the vault, its key, the audit log and the crash
// log are kept, the crash-report switch and the version.
//
// Whether a PIN is set is asked of AppPin once when the tab opens and then follows this tab's own changes.
// Until the answer comes the tab shows "Set PIN" alone, disabled, so that a PIN that exists is never replaced
// without its owner's current PIN. The PIN flows ask through promptText in
// `dialogs` and say how they ended in short notices.
class SecurityTab : public SettingsPage {
    Q_OBJECT

public:
    SecurityTab(AppStore& store, AppPin& pin, std::function<QString()> configDir, CrashLog* crashLog,
                OverlayHost* dialogs, QWidget* parent = nullptr);

    // "Set PIN" or "Change PIN" when a PIN is set; "Remove PIN".
    QCoro::Task<void> setPin();
    QCoro::Task<void> removePin();

    std::optional<bool> pinSet() const { return _pinSet; }
    QPushButton* setPinButton() const { return _setPin; }
    QPushButton* removePinButton() const { return _removePin; }
    QLabel* crashLogLine() const { return _crashLine; }
    SwitchRow* crashReports() const { return _crashReports; }

Q_SIGNALS:
    // A PIN flow ended, whatever its outcome (for tests).
    void pinFlowEnded();

private:
    QCoro::Task<void> _readPinSet();
    void _refresh();
    void _showPinButtons();
    // Ends a PIN flow: the buttons come back and its message, if any, shows as a notice.
    void _endPinFlow(const QString& message, bool failed);

    AppStore& _appStore;
    AppPin& _pin;
    CrashLog* _crashLog;
    QPointer<OverlayHost> _dialogs;
    std::optional<bool> _pinSet;
    bool _busy = false;

    QPushButton* _setPin;
    QPushButton* _removePin;
    QLabel* _crashLine;
    SwitchRow* _crashReports;
};

} // namespace brisklane
