#pragma once

#include "shell/overlay_host.h"
#include "sshconfig/ssh_config_import.h"

#include <QCoroTask>
#include <QMap>
#include <QString>

#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace brisklane {

class AppStore;
class Spinner;

// The dialog that imports hosts from the user's OpenSSH configuration.
//
// It opens while ssh reads the configuration (a spinner), then lists every host the import would add with a
// check box: its final name, user@host:port, the identity file taken, the jump host and whether a pinned host
// key was found. Ticking a host ticks the hosts it connects through; unticking a host unticks those that
// connect through it. An encrypted key asks for its passphrase once per file, checked on "Import" before
// anything is saved. Aliases that could not be read are listed at the bottom. On success the dialog ends with
// the number of hosts added.
class SshImportDialog : public OverlayCard {
    Q_OBJECT

public:
    SshImportDialog(AppStore& store, SshConfigSource source, QWidget* parent = nullptr);

    bool isLoaded() const { return _loaded; }
    const SshImportPlan& plan() const { return _plan; }
    QCheckBox* checkBox(int index) const;
    // The passphrase field of an encrypted key file, or null when none is shown for it.
    QLineEdit* passphraseField(const QString& keyPath) const;
    QString errorText() const;
    QPushButton* importButton() const { return _import; }

    // Checks the passphrases, adds the ticked hosts and ends the dialog; on a failure shows why and stays.
    QCoro::Task<void> importSelected();

Q_SIGNALS:
    void loaded();

private:
    QCoro::Task<void> _load();
    void _showPlan();
    void _setSelected(std::vector<bool> selected);
    void _refresh();
    void _showError(const QString& text);

    AppStore& _store;
    SshConfigSource _source;
    SshImportPlan _plan;
    std::vector<bool> _selected;
    bool _loaded = false;
    bool _busy = false;

    QWidget* _loading;
    Spinner* _spinner;
    QWidget* _body;
    QVBoxLayout* _rows;
    std::vector<QCheckBox*> _checks;
    std::vector<QLabel*> _names;
    QWidget* _phraseBox;
    QVBoxLayout* _phraseRows;
    QMap<QString, QLineEdit*> _phrases; // by key path
    QLabel* _error;
    QPushButton* _import;
};

// Opens the import dialog for the current user's configuration; when hosts were added, a notice says how
// many. Completes when the dialog closes.
QCoro::Task<void> importSshConfig(OverlayHost& overlay, AppStore& store);

} // namespace brisklane
