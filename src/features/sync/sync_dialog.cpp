/*
 * Pairs with a phone by running one coroutine for each code: `_newCode` starts a session, shows
 * its QR code and waits for the phone's data, and `_allow` runs the exchange once the user agrees.
 * `_setStage` turns each step into a page, its texts, a height and a set of buttons, reading
 * `_session`, `_payload`, `_expiresAt` and `_message`, which therefore have to be set before it is
 * called. The card can close while a coroutine is suspended, so both check a guarded pointer, and
 * `_generation` or `_closed`, before they touch members again. Sessions are shared pointers whose
 * deleter, `retire`, lets pending answers go out first.
 */
#include "sync/sync_dialog.h"

#include "error.h"
#include "shell/form.h"
#include "shell/user_task.h"
#include "storage/app_store.h"
#include "sync/qr_code.h"
#include "theme/icons.h"
#include "theme/spinner.h"
#include "theme/theme.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QFutureInterface>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace brisklane {

namespace {

constexpr int dialogWidth = 500;
constexpr int progressHeight = 280;
constexpr int statusIconSize = 44;
constexpr std::chrono::minutes retireLimit{15};

// The values are indexes into `_pages`, so their order has to match the order in which the
// constructor adds the pages.
enum Page { progressPage, waitingPage, confirmPage, donePage, failedPage };

// Plain text is forced because some of these labels show strings from the phone, such as its name,
// which must not be read as markup. Without a `tone` the property is left unset.
QLabel* textLabel(const QString& text, qreal pixelSize, QWidget* parent, const char* tone = nullptr,
                  QFont::Weight weight = QFont::Normal) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(Theme::font(pixelSize, weight));
    if (tone)
        label->setProperty("tone", QString::fromLatin1(tone));
    return label;
}

// Only exactly 1 takes the singular, so an empty list reads "0 hosts".
QString hostCount(qsizetype count) {
    return QString::number(count) + (count == 1 ? QStringLiteral(" host") : QStringLiteral(" hosts"));
}

// Closes a session that nobody holds any more and deletes it once the answers it still owes (a refusal for a
// waiting phone, a large answer a slow phone is still reading) are written; never from inside one of its own
// steps. Each connection ends by its own deadline, which grows with the answer's size; `retireLimit` only
// bounds a session whose connections somehow never end.
void retire(SyncSession* session) {
    session->close();
    // Owned by the application meanwhile, so one still retiring when the program ends is not lost.
    session->setParent(QCoreApplication::instance());
    if (session->openConnections() == 0) {
        session->deleteLater();
        return;
    }
    // The timer is a child of the session, and the session is also the connection's context. Both
    // go when it is deleted, so the lambda does not run with a dangling pointer.
    auto* poll = new QTimer(session);
    poll->setInterval(50);
    // A steady clock, so that setting the computer's time neither shortens nor stretches the
    // limit.
    const auto startedAt = std::chrono::steady_clock::now();
    QObject::connect(poll, &QTimer::timeout, session, [session, startedAt] {
        if (session->openConnections() == 0 || std::chrono::steady_clock::now() - startedAt > retireLimit)
            session->deleteLater();
    });
    poll->start();
}

} // namespace

// Builds every page and button once; later stages only change which of them are shown. The first
// code is requested last, because `_newCode` goes through `_setStage`, which uses nearly all of
// these widgets.
SyncDialog::SyncDialog(AppStore& store, SyncSession::Options options, QWidget* parent)
    : OverlayCard(parent)
    , _store(store)
    , _options(std::move(options)) {
    setAccessibleName(QStringLiteral("Sync with phone"));
    setProperty("dialog", QStringLiteral("sync"));
    setFixedWidth(dialogWidth);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(16);
    auto* title = textLabel(QStringLiteral("Sync with phone"), 18, this, nullptr, QFont::DemiBold);
    title->setObjectName(QStringLiteral("DialogTitle"));
    column->addWidget(title);

    _pages = new QStackedWidget(this);
    _pages->setObjectName(QStringLiteral("SyncPages"));
    column->addWidget(_pages);

    // Starting and working: a progress indicator.
    auto* progress = new QWidget(_pages);
    progress->setFixedHeight(progressHeight);
    auto* progressColumn = new QVBoxLayout(progress);
    progressColumn->addWidget(new Spinner(32, progress), 0, Qt::AlignCenter);
    _pages->addWidget(progress);

    // Waiting: the code, and how to use it.
    auto* waiting = new QWidget(_pages);
    auto* waitingRow = new QHBoxLayout(waiting);
    waitingRow->setContentsMargins(0, 0, 0, 0);
    waitingRow->setSpacing(22);
    _qr = new QrCodeView(waiting);
    _qr->setFixedSize(216, 216);
    waitingRow->addWidget(_qr, 0, Qt::AlignTop);
    auto* steps = new QVBoxLayout();
    steps->setSpacing(12);
    const QString stepTexts[] = {QStringLiteral("Open Brisklane on your phone"),
                                 QStringLiteral("Go to Settings > Sync with computer"),
                                 QStringLiteral("Scan this code")};
    for (int i = 0; i < 3; ++i) {
        auto* row = new QHBoxLayout();
        row->setSpacing(10);
        auto* number = new QLabel(QString::number(i + 1), waiting);
        number->setObjectName(QStringLiteral("StepNumber"));
        number->setAlignment(Qt::AlignCenter);
        number->setFixedSize(22, 22);
        number->setFont(Theme::font(12, QFont::Bold));
        // Kept so that `_restyle` can recolour the circles when the theme changes.
        _stepNumbers.append(number);
        row->addWidget(number, 0, Qt::AlignTop);
        auto* text = textLabel(stepTexts[i], 14, waiting);
        text->setObjectName(QStringLiteral("StepText"));
        row->addWidget(text, 1);
        steps->addLayout(row);
    }
    auto* note =
        textLabel(QStringLiteral("Hosts are copied both ways. Both devices need to be on the same Wi-Fi."),
                  13, waiting, "muted");
    note->setObjectName(QStringLiteral("SyncNote"));
    note->setTextFormat(Qt::RichText); // for the line height; the text is our own
    // The wording set above is read back, escaped and wrapped, so it can be edited as ordinary
    // text without thinking of HTML.
    note->setText(QStringLiteral("<div style=\"line-height:145%\">") + note->text().toHtmlEscaped() +
                  QStringLiteral("</div>"));
    steps->addWidget(note);
    _countdown = textLabel(QString(), 12, waiting, "muted");
    _countdown->setObjectName(QStringLiteral("SyncCountdown"));
    steps->addWidget(_countdown);
    steps->addStretch(1);
    waitingRow->addLayout(steps, 1);
    _pages->addWidget(waiting);

    // Confirm, done and failed: an icon, a heading and a line, centred.
    auto statusPage = [this](const QString& icon, const QString& heading, const char* headingName,
                             QLabel*& headingLabel, QLabel*& text, const char* textName) {
        // The caller gets the heading and the text label through the reference parameters and the
        // icon label as the result.
        auto* page = new QWidget(_pages);
        auto* pageColumn = new QVBoxLayout(page);
        pageColumn->setContentsMargins(0, 16, 0, 16);
        pageColumn->setSpacing(10);
        auto* iconLabel = new QLabel(page);
        iconLabel->setObjectName(QStringLiteral("SyncIcon"));
        iconLabel->setFixedSize(statusIconSize, statusIconSize);
        // The label has no picture yet: `_restyle` draws it from this list, now and after each
        // theme change.
        _icons.append({iconLabel, icon});
        pageColumn->addWidget(iconLabel, 0, Qt::AlignHCenter);
        headingLabel = textLabel(heading, 16, page, nullptr, QFont::DemiBold);
        headingLabel->setObjectName(QString::fromLatin1(headingName));
        headingLabel->setAlignment(Qt::AlignHCenter);
        pageColumn->addWidget(headingLabel);
        text = textLabel(QString(), 13, page, "muted");
        text->setObjectName(QString::fromLatin1(textName));
        text->setAlignment(Qt::AlignHCenter);
        pageColumn->addWidget(text);
        _pages->addWidget(page);
        return iconLabel;
    };
    // Takes the headings of the done and failed pages, which stay as built; only the confirm
    // page's heading is rewritten later.
    QLabel* unused = nullptr;
    // These three calls add the pages in the order of confirmPage, donePage and failedPage.
    statusPage(QStringLiteral("phone"), QString(), "SyncConfirmTitle", _confirmTitle, _confirmText,
               "SyncConfirmText");
    statusPage(QStringLiteral("check-circle"), QStringLiteral("Synced"), "SyncDoneTitle", unused, _doneText,
               "SyncMessage");
    // Remembered because `_restyle` paints this one icon in the error colour.
    _failedIcon = statusPage(QStringLiteral("error-circle"), QStringLiteral("Not synced"), "SyncFailedTitle",
                             unused, _failedText, "SyncMessage");

    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    row->addStretch();
    _cancel = form::button(QStringLiteral("Cancel"), "text", QStringLiteral("CancelButton"), this);
    _declineButton = form::button(QStringLiteral("Decline"), "text", QStringLiteral("DeclineButton"), this);
    _allowButton = form::button(QStringLiteral("Allow"), "filled", QStringLiteral("AllowButton"), this);
    _doneButton = form::button(QStringLiteral("Done"), "filled", QStringLiteral("DoneButton"), this);
    _closeButton = form::button(QStringLiteral("Close"), "text", QStringLiteral("CloseButton"), this);
    _retry = form::button(QStringLiteral("Try again"), "filled", QStringLiteral("TryAgainButton"), this);
    for (QPushButton* b : {_cancel, _declineButton, _allowButton, _doneButton, _closeButton, _retry})
        row->addWidget(b);
    column->addLayout(row);

    // All three just finish the card; the session is closed by `_shutdown`, which is connected to
    // `finished` below.
    for (QPushButton* b : {_cancel, _doneButton, _closeButton})
        connect(b, &QPushButton::clicked, this, [this] { finish(std::nullopt); });
    connect(_declineButton, &QPushButton::clicked, this, &SyncDialog::_decline);
    connect(_allowButton, &QPushButton::clicked, this,
            [this] { startUserTask(_allow(), QStringLiteral("Allowing the phone"), this); });
    connect(_retry, &QPushButton::clicked, this,
            [this] { startUserTask(_newCode(), QStringLiteral("Making a new pairing code"), this); });
    connect(this, &OverlayCard::finished, this, &SyncDialog::_shutdown);

    _ticker = new QTimer(this);
    _ticker->setInterval(1000);
    // Only refreshes the text. The new code itself comes from `_newCode`, when waiting on the
    // session fails with the expiry error, so the label may rest at 0:00 for a moment.
    connect(_ticker, &QTimer::timeout, this, [this] {
        if (_stage == Stage::waiting)
            _countdown->setText(QStringLiteral("New code in ") + countdown());
    });
    _ticker->start();

    // The theme's signal reports later changes only, so the first colours and icons are applied by
    // hand.
    _restyle();
    connect(&Theme::instance(), &Theme::changed, this, &SyncDialog::_restyle);
    _setStage(Stage::starting);
    startUserTask(_newCode(), QStringLiteral("Making a new pairing code"), this);
}

SyncDialog::~SyncDialog() {
    // The card's destructor answers a waiting caller with finished(), when this part of the object is gone
    // already: shut down here and take this class's own slot off that signal.
    disconnect(this, &OverlayCard::finished, this, &SyncDialog::_shutdown);
    // Covers a card deleted without having finished; after a normal finish `_closed` is set and
    // this returns at once.
    _shutdown();
}

QString SyncDialog::uri() const {
    return _session && _session->isListening() ? _session->uri() : QString();
}

QString SyncDialog::countdown() const {
    // Clamped so that a code past its time reads 0:00. Before the first code `_expiresAt` is
    // invalid, for which msecsTo gives 0 as well.
    const qint64 left = std::max<qint64>(0, QDateTime::currentDateTimeUtc().msecsTo(_expiresAt));
    return countdownText(std::chrono::milliseconds(left));
}

QString SyncDialog::countdownText(std::chrono::milliseconds left) {
    // Adding 999 before the whole division rounds up: 6001 ms becomes 7000 / 1000 = 7, shown as
    // 0:07, and 299500 ms still shows 5:00. The last second thus reads 0:01 until it is really
    // over.
    const qint64 seconds = std::max<qint64>(0, (left.count() + 999) / 1000);
    return QString::number(seconds / 60) + QLatin1Char(':') +
           QString::number(seconds % 60).rightJustified(2, QLatin1Char('0'));
}

// The payload is whatever the phone sent, so the type is checked before the string is taken out; a
// number or null under "from" gives the fallback.
QString SyncDialog::deviceName(const Json& payload) {
    if (const auto it = payload.find("from"); it != payload.end() && it->is_string()) {
        const QString name = QString::fromStdString(it->get<std::string>()).trimmed();
        if (!name.isEmpty())
            return name;
    }
    return QStringLiteral("your phone");
}

// Lives as long as one code: it starts a session, waits for the phone and ends at the confirm
// stage, leaving `_session` and `_payload` for `_allow`. Expiry, "Decline" and "Try again" each
// start another run, which supersedes this one.
QCoro::Task<void> SyncDialog::_newCode() {
    // Closing wakes nothing up by itself that this run depends on; an earlier run may still hold
    // its own pointer to the session, so dropping this one alone would not end it.
    if (_session) {
        _session->close();
        _session.reset();
    }
    // Makes earlier runs stale. If run 1 is still waiting when run 2 starts, the counter is 2,
    // `_isCurrent(1)` is false, and run 1 leaves the dialog as it is when it resumes.
    const int generation = ++_generation;
    const QPointer<SyncDialog> self(this);
    // This local copy keeps the session alive across the waits below, even when the dialog has
    // dropped its own pointer. The last copy to go calls `retire` instead of deleting.
    const std::shared_ptr<SyncSession> session(new SyncSession(_options), &retire);
    // Data from an earlier phone must not remain for `_allow` to pick up.
    _payload.reset();
    _setStage(Stage::starting);
    try {
        co_await session->start();
    } catch (const Error& e) {
        if (self && _isCurrent(generation))
            _fail(QStringLiteral("Could not start sync on this computer: ") + e.message());
        co_return;
    }
    if (!self || !_isCurrent(generation))
        co_return; // the session closes as it goes

    // Published only after a successful start, so `uri()` stays empty until then. If the card
    // closes while the session is starting, `_shutdown` finds nothing here, and the check above
    // lets the local pointer go instead.
    _session = session;
    // Set before the stage, because entering the waiting stage already writes the countdown.
    _expiresAt = QDateTime::currentDateTimeUtc().addMSecs(_options.ttl.count());
    _setStage(Stage::waiting);

    bool expired = false;
    try {
        const QString body = co_await session->incoming();
        if (!self || !_isCurrent(generation))
            co_return;
        // Throws when the data cannot be read; that ends in the handlers below, like a failed
        // wait.
        Json payload = session->openIncoming(body);
        _payload = std::move(payload);
        _setStage(Stage::confirm);
        co_return;
    } catch (const Error& e) {
        // Expiry is told from other errors by this exact text alone, so it has to stay the same as
        // the session's message.
        expired = e.message() == QLatin1String("Sync code expired");
    } catch (const std::exception&) {
    }
    const bool current = self && _isCurrent(generation);
    // An expired code is replaced without asking. The new run closes this session and takes the
    // next generation.
    if (expired && current) {
        startUserTask(_newCode(), QStringLiteral("Making a new pairing code"), this);
        co_return;
    }
    // An empty reply is the refusal. It goes to this run's own session even if the dialog is gone
    // or has moved on, so that a phone still waiting gets an answer.
    session->reply(std::nullopt);
    if (current)
        _fail(QStringLiteral(
            "The phone sent data this computer could not read. Scan the new code to try again."));
}

// The stage is left before the first wait, so a second click on "Allow" finds it changed and
// returns.
QCoro::Task<void> SyncDialog::_allow() {
    if (_stage != Stage::confirm || !_session || !_payload)
        co_return;
    const QPointer<SyncDialog> self(this);
    // The session and the payload are held in the coroutine itself, since `_shutdown` can reset
    // `_session` during the exchange.
    const std::shared_ptr<SyncSession> session = _session;
    const Json payload = *_payload;
    const QString device = deviceName(payload);
    _setStage(Stage::working);
    QString failure;
    try {
        const SyncSession::Outcome outcome = co_await session->allow(payload, _store);
        // Checking `_closed` is enough here, without a generation: in the working stage "Cancel"
        // is the only visible button, and the run of `_newCode` that led here has ended, so no
        // newer code can have started.
        if (!self || _closed)
            co_return;
        if (!outcome.delivered) { // what was received is stored; what was sent did not arrive
            _fail(QStringLiteral("Received ") + hostCount(outcome.received) + QStringLiteral(" from ") +
                  device + QStringLiteral(", but the phone did not get this computer's hosts: ") +
                  outcome.undelivered + QStringLiteral(". Scan the new code to try again."));
            co_return;
        }
        // With 1 host received and 3 sent this reads "Received 1 host from your phone, sent 3."
        _message = QStringLiteral("Received ") + hostCount(outcome.received) + QStringLiteral(" from ") +
                   device + QStringLiteral(", sent ") + QString::number(outcome.sent) + QLatin1Char('.');
        _setStage(Stage::done);
        co_return;
    } catch (const Error& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        failure = QString::fromLocal8Bit(e.what());
    }
    // Reached only after an exception. The phone is refused even when the card has closed
    // meanwhile; only the message needs the dialog.
    session->reply(std::nullopt);
    if (self && !_closed)
        _fail(QStringLiteral("Sync failed: ") + failure);
}

void SyncDialog::_decline() {
    if (_stage != Stage::confirm || !_session)
        return;
    // The refusal has to come before `_newCode`, which closes this session. `retire` then keeps
    // the session until the refusal is written.
    _session->reply(std::nullopt);
    startUserTask(_newCode(), QStringLiteral("Making a new pairing code"), this);
}

void SyncDialog::_fail(const QString& message) {
    // Stored first, because `_setStage` copies it into the label; `_allow` keeps the same order
    // for the done page.
    _message = message;
    _setStage(Stage::failed);
}

// Shows a stage from the members as they are now: waiting needs `_session` and `_expiresAt`,
// confirm needs `_payload`, done and failed need `_message`.
void SyncDialog::_setStage(Stage stage) {
    _stage = stage;
    switch (stage) {
    case Stage::starting:
    case Stage::working:
        _pages->setCurrentIndex(progressPage);
        break;
    case Stage::waiting:
        _qr->setText(_session ? _session->uri() : QString());
        _countdown->setText(QStringLiteral("New code in ") + countdown());
        _pages->setCurrentIndex(waitingPage);
        break;
    case Stage::confirm: {
        // Dereferenced without a test, so this stage may be entered only after `_payload` is
        // filled.
        const Json& payload = *_payload;
        // Stays 0 when "hosts" is missing or is not a list, and the user then reads "You will get
        // 0 hosts".
        qsizetype received = 0;
        if (const auto it = payload.find("hosts"); it != payload.end() && it->is_array())
            received = qsizetype(it->size());
        _confirmTitle->setText(QStringLiteral("Sync with ") + deviceName(payload) + QLatin1Char('?'));
        _confirmText->setText(QStringLiteral("You will get ") + hostCount(received) +
                              QStringLiteral(" from the phone, and it gets the ") +
                              QString::number(_store.hosts.size()) +
                              QStringLiteral(" on this computer, including passwords and keys."));
        _pages->setCurrentIndex(confirmPage);
        break;
    }
    case Stage::done:
        _doneText->setText(_message);
        _pages->setCurrentIndex(donePage);
        break;
    case Stage::failed:
        _failedText->setText(_message);
        _pages->setCurrentIndex(failedPage);
        break;
    }
    // The pages take the height of the one shown (a stack would take its tallest page's), so that a short
    // page has no band of the code's height above its buttons.
    {
        // Wrapped labels get taller as they get narrower, so the height is asked for the width the
        // page will have: 500 less the margins of 24 on both sides is 452. This has to follow the
        // switch above, which sets the texts being measured.
        const QMargins margins = layout()->contentsMargins();
        const int width = dialogWidth - margins.left() - margins.right();
        QWidget* page = _pages->currentWidget();
        _pages->setFixedHeight(page->hasHeightForWidth() ? page->heightForWidth(width)
                                                         : page->sizeHint().height());
    }
    // While busy there is only "Cancel"; the other stages replace it with their own buttons, for
    // example "Close" and "Try again" after a failure.
    const bool busy = stage == Stage::starting || stage == Stage::working || stage == Stage::waiting;
    _cancel->setVisible(busy);
    _declineButton->setVisible(stage == Stage::confirm);
    _allowButton->setVisible(stage == Stage::confirm);
    _doneButton->setVisible(stage == Stage::done);
    _closeButton->setVisible(stage == Stage::failed);
    _retry->setVisible(stage == Stage::failed);
    // Sent last, so that a listener finds the page, the texts and the buttons already matching the
    // stage.
    Q_EMIT stageChanged(stage);
}

// Runs from the `finished` signal and from the destructor, so the second call must do nothing.
void SyncDialog::_shutdown() {
    if (_closed)
        return;
    // Set before the session is closed, so that a coroutine resumed by the closing sees
    // `_isCurrent` as false and starts no new code.
    _closed = true;
    _ticker->stop();
    if (_session) {
        // Closed explicitly, because a suspended coroutine may hold another pointer, and then the
        // reset alone would leave the session open.
        _session->close();
        _session.reset();
    }
}

void SyncDialog::_restyle() {
    // Pixmaps are drawn for the screen's pixel ratio, so that they stay sharp on a scaled display.
    const qreal ratio = devicePixelRatioF();
    for (const auto& [label, name] : std::as_const(_icons)) {
        const QColor color = label == _failedIcon ? Theme::error() : Theme::primary();
        label->setPixmap(icons::pixmap(name, statusIconSize, color, ratio));
    }
    // The radius of 11 is half of the labels' fixed 22 pixels, which makes them circles; change
    // the two together.
    const QString circle = QStringLiteral("QLabel#StepNumber { background: ") +
                           Theme::primary().name(QColor::HexArgb) +
                           QStringLiteral("; color: #ffffff; border-radius: 11px; }");
    for (QLabel* number : std::as_const(_stepNumbers))
        number->setStyleSheet(circle);
}

QCoro::Task<void> openSync(OverlayHost& host, AppStore& store, SyncSession::Options options) {
    auto* dialog = new SyncDialog(store, std::move(options));
    // The end travels through a future that the card fills when it finishes, also from its destructor.
    QFutureInterface<void> closed;
    // Copies of a QFutureInterface share one state, so the copy in the lambda finishes the future
    // awaited here.
    closed.reportStarted();
    // Connected before the card is opened, so that no early finish is missed. The dialog is not
    // touched after the wait, as it may be deleted by then.
    QObject::connect(dialog, &OverlayCard::finished, dialog, [closed]() mutable { closed.reportFinished(); });
    host.open(dialog);
    QFuture<void> future = closed.future();
    co_await future;
}

} // namespace brisklane
