#pragma once

#include "models/json.h"
#include "shell/overlay_host.h"
#include "sync/sync_server.h"

#include <QCoroTask>
#include <QDateTime>

#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace brisklane {

class AppStore;
class QrCodeView;

// "Sync with phone": pairs the computer with the phone app through a QR code and exchanges hosts and
// snippets with it. Each code is a fresh SyncSession; the dialog shows the code with its countdown, asks the
// user once the phone has sent its data (with the phone's name and the counts on both sides), runs the
// exchange on "Allow" and shows the result or the failure.
//
// At most one session is open at a time: a new code (expiry, "Decline", "Try again") closes the current one
// first, and results that arrive for a superseded session are ignored. Closing the dialog in any way closes
// the current session, so a phone still waiting is refused.
class SyncDialog : public OverlayCard {
    Q_OBJECT

public:
    enum class Stage { starting, waiting, confirm, working, done, failed };

    // `options` is what every session of this dialog is made with; its `ttl` is also the countdown's start.
    SyncDialog(AppStore& store, SyncSession::Options options, QWidget* parent = nullptr);
    ~SyncDialog() override;

    Stage stage() const { return _stage; }
    const QString& message() const { return _message; }
    // The pairing URI shown now; empty while no session listens.
    QString uri() const;
    QString countdown() const;

    // Whole minutes, ":", and two-digit seconds of the time left, rounded up: 5:00, 4:59, … 0:07.
    static QString countdownText(std::chrono::milliseconds left);
    // The payload's "from", trimmed; "your phone" when missing or blank.
    static QString deviceName(const Json& payload);

Q_SIGNALS:
    void stageChanged(brisklane::SyncDialog::Stage stage);

private:
    QCoro::Task<void> _newCode();
    QCoro::Task<void> _allow();
    void _decline();
    void _fail(const QString& message);
    void _setStage(Stage stage);
    void _shutdown();
    void _restyle();
    bool _isCurrent(int generation) const { return !_closed && generation == _generation; }

    AppStore& _store;
    SyncSession::Options _options;
    Stage _stage = Stage::starting;
    std::shared_ptr<SyncSession> _session;
    std::optional<Json> _payload;
    QString _message;
    QDateTime _expiresAt;
    int _generation = 0;
    bool _closed = false;

    QTimer* _ticker;
    QStackedWidget* _pages;
    QrCodeView* _qr;
    QLabel* _countdown;
    QLabel* _confirmTitle;
    QLabel* _confirmText;
    QLabel* _doneText;
    QLabel* _failedText;
    QList<QLabel*> _stepNumbers;
    QList<std::pair<QLabel*, QString>> _icons;
    QLabel* _failedIcon;
    QPushButton* _cancel;
    QPushButton* _declineButton;
    QPushButton* _allowButton;
    QPushButton* _doneButton;
    QPushButton* _closeButton;
    QPushButton* _retry;
};

// Opens the sync dialog in `host` and completes when it closes.
QCoro::Task<void> openSync(OverlayHost& host, AppStore& store, SyncSession::Options options = {});

} // namespace brisklane
