#pragma once

#include "models/enums.h"
#include "models/host.h"
#include "shell/overlay_host.h"

#include <QCoroTask>
#include <QString>

#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace brisklane {

class AppStore;
class CommandRulesEditor;
class SegmentedControl;
class ToggleSwitch;

// The dialog in which the user creates a saved host or changes one: address, credentials, group, AI access
// and the pinned host key.
//
// The fields start from the stored record (or a fresh host: user "root", port 22, password). "Save" checks
// the address, user and unique name, writes the fields into the stored record and saves the store; "Cancel"
// drops the fields. "Forget" clears the pinned key on the stored record at once (also when the dialog is then
// cancelled), so the next connection pins the key it meets; a key that changed is never accepted by the
// connection itself. The record is looked up by id whenever it is touched, so a host deleted meanwhile is not
// written through a stale pointer.
class HostEditor : public OverlayCard {
    Q_OBJECT

public:
    // `hostId` empty: a new host.
    HostEditor(AppStore& store, const QString& hostId, QWidget* parent = nullptr);

    // Replaces the key field with the file's text (UTF-8). A file that cannot be read changes nothing.
    void importKeyFile(const QString& path);
    // Runs the save steps; completes when saved (the dialog then closes) or when a check stopped it.
    QCoro::Task<void> save();
    void forgetPinnedKey();

    QString nameError() const;
    // The chain problem shown under the jump host choice, or empty.
    QString jumpHostError() const;
    AuthType auth() const { return _auth; }
    CommandRulesEditor* commandRules() const { return _commandRules; }

private:
    void _update();
    void _pickKeyFile();
    void _addRecordingAndRules(QVBoxLayout* column, QWidget* body);

    AppStore& _store;
    QString _hostId;
    bool _isNew;
    Host _h; // the record as opened (for a new host, the fresh one)
    AuthType _auth;
    std::vector<AuthType> _authTypes; // the selector's segments
    bool _saving = false;

    QLineEdit* _name;
    QLabel* _nameError;
    QLineEdit* _host;
    QLineEdit* _port;
    QLineEdit* _user;
    QLineEdit* _group;
    SegmentedControl* _authSelector;
    QWidget* _passwordBox;
    QLineEdit* _password;
    QWidget* _keyBox;
    QPlainTextEdit* _key;
    QLineEdit* _phrase;
    QLineEdit* _certificate;
    QLabel* _agentHint;
    QComboBox* _jumpHost;
    QLabel* _jumpError;
    ToggleSwitch* _allowAi;
    QWidget* _aiReadOnlyRow;
    ToggleSwitch* _aiReadOnly;
    ToggleSwitch* _sessionLog;
    ToggleSwitch* _sessionRecording = nullptr;
    CommandRulesEditor* _commandRules = nullptr;
    QWidget* _pinnedRow;
    QLabel* _pinnedText;
};

// Opens the host editor in `overlay` for the stored host `hostId`, or for a new host when it is empty;
// completes when the dialog closes, with true when it was saved.
// The sign-in methods the editor offers, in their order: "Agent" only where an agent can be reached, or when
// the host uses it already (a host from another computer), so that its method shows and can be changed.
std::vector<AuthType> offeredAuthTypes(AuthType current, bool agentReachable);

QCoro::Task<bool> editHost(OverlayHost& overlay, AppStore& store, QString hostId = QString());

} // namespace brisklane
