/*
 * Replays a terminal recording by writing its output into a terminal screen that has no live
 * connection behind it. The constructor reads the whole file into `_cast`; from then on
 * `_position` is the time shown and `_next` the first event not yet written. The timer, the slider
 * and the search all move through `_feedUntil`, which only goes forward, so going back means
 * `_reset` and a replay from the first event. If the file cannot be read, the constructor stops
 * early and `_screen` stays empty, which `play`, `seek` and `find` check for.
 */
#include "terminal/recording_player.h"

#include "error.h"
#include "shell/dialogs.h"
#include "shell/form.h"
#include "shell/toggle_switch.h"
#include "shell/tool_icon.h"
#include "ssh/session_log.h"
#include "ssh/terminal_session.h"
#include "ssh/terminal_tail.h"
#include "storage/app_store.h"
#include "terminal/terminal_view.h"
#include "theme/icons.h"
#include "theme/theme.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace brisklane {

namespace {

// The position in this list is the segment's index in `_speedControl`; `setSpeed` holds the
// reverse mapping, so all three change together.
constexpr int speeds[] = {1, 2, 4};
// What is fed to the engine in one go while seeking; a frame's worth of output is far less.
constexpr qsizetype feedBatchBytes = 1024 * 1024;

// Fractions are cut off and minutes do not roll over into hours: 3725.9 seconds reads 62:05.
QString timeText(double seconds) {
    const qint64 whole = qint64(seconds);
    return QStringLiteral("%1:%2").arg(QString::number(whole / 60),
                                       QString::number(whole % 60).rightJustified(2, u'0'));
}

} // namespace

RecordingPlayer::RecordingPlayer(AppStore& store, SshPool& pool, QString path, QWidget* parent)
    : OverlayCard(parent)
    , _path(std::move(path)) {
    const QString title = QFileInfo(_path).fileName();
    setAccessibleName(QStringLiteral("Recording ") + title);
    // The error is kept instead of passed on, so that the card still opens and can show the
    // reason.
    try {
        _cast = CastFile::read(_path);
    } catch (const Error& error) {
        _readError = error.message();
    }

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 20, 24, 16);
    outer->setSpacing(12);
    auto* titleRow = new QHBoxLayout();
    titleRow->addWidget(form::title(title, this), 1);
    auto* close = new ToolIcon(QStringLiteral("x"), QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("PlayerCloseButton"));
    connect(close, &QAbstractButton::clicked, this, [this] { finish(std::nullopt); });
    titleRow->addWidget(close, 0, Qt::AlignTop);
    outer->addLayout(titleRow);

    _problems = new QLabel(this);
    _problems->setObjectName(QStringLiteral("PlayerProblems"));
    _problems->setTextFormat(Qt::PlainText);
    _problems->setWordWrap(true);
    _problems->setFont(Theme::font(12));
    _problems->setProperty("tone", QStringLiteral("error"));
    _problems->setText(problemText());
    _problems->setVisible(!problemText().isEmpty());
    outer->addWidget(_problems);

    // Only the title, the close button and the message exist from here on; no screen or controls
    // are built.
    if (!_readError.isEmpty()) {
        outer->addStretch(1);
        setPreferredSize(QSize(520, 180));
        return;
    }

    // Serves as a screen only: nothing here connects it, and its content comes from
    // `writeToEmulator`.
    _screen = std::make_unique<TerminalSession>(QString(), pool, store);
    _screen->resize(_cast.columns, _cast.rows);
    _view = new TerminalView(*_screen, store);
    _view->setObjectName(QStringLiteral("PlayerScreen"));
    // The recording decides the columns and rows. `_fitView` sizes the view to them, and the
    // scroll area takes up what does not fit in the card.
    _view->setFollowsSize(false);
    _viewArea = new QScrollArea(this);
    _viewArea->setFrameShape(QFrame::NoFrame);
    _viewArea->setWidget(_view);
    _viewArea->setAlignment(Qt::AlignCenter);
    outer->addWidget(_viewArea, 1);

    auto* controls = new QHBoxLayout();
    controls->setSpacing(8);
    _playButton = new ToolIcon(QStringLiteral("play"), QStringLiteral("Play"), this);
    _playButton->setObjectName(QStringLiteral("PlayButton"));
    connect(_playButton, &QAbstractButton::clicked, this, [this] { isPlaying() ? pause() : play(); });
    controls->addWidget(_playButton);
    _slider = new QSlider(Qt::Horizontal, this);
    _slider->setObjectName(QStringLiteral("PlayerSlider"));
    _slider->setAccessibleName(QStringLiteral("Position"));
    // The slider counts milliseconds. The limit is applied while the value is still a double,
    // because converting one beyond the range of int is undefined; it is reached at nearly 25
    // days.
    _slider->setRange(0, int(std::min(duration() * 1000, double(std::numeric_limits<int>::max()))));
    connect(_slider, &QSlider::sliderMoved, this, [this](int value) { seek(value / 1000.0); });
    // Qt sends this before the slider's value has changed, so the value is read on the next turn
    // of the event loop. A drag is left to sliderMoved.
    connect(_slider, &QSlider::actionTriggered, this, [this] {
        // Clicks on the groove and keys move the slider without sliderMoved.
        QTimer::singleShot(0, this, [this] {
            if (!_slider->isSliderDown())
                seek(_slider->value() / 1000.0);
        });
    });
    controls->addWidget(_slider, 1);
    _time = new QLabel(this);
    _time->setObjectName(QStringLiteral("PlayerTime"));
    _time->setFont(Theme::monospaceFont(12));
    _time->setProperty("tone", QStringLiteral("muted"));
    controls->addWidget(_time);
    _speedControl =
        new SegmentedControl({QStringLiteral("1x"), QStringLiteral("2x"), QStringLiteral("4x")}, 0, this);
    _speedControl->setObjectName(QStringLiteral("PlayerSpeed"));
    connect(_speedControl, &SegmentedControl::selected, this, [this](int index) { setSpeed(speeds[index]); });
    controls->addWidget(_speedControl);
    outer->addLayout(controls);

    auto* bottom = new QHBoxLayout();
    bottom->setSpacing(8);
    _search = form::lineEdit(QStringLiteral("PlayerSearch"), QStringLiteral("Find in the recording"),
                             QString(), this);
    _search->setPlaceholderText(QStringLiteral("Find in the output and jump there"));
    _search->addAction(icons::icon(QStringLiteral("search"), Theme::muted()), QLineEdit::LeadingPosition);
    connect(_search, &QLineEdit::returnPressed, this, [this] {
        if (!_search->text().isEmpty() && !find(_search->text()))
            _search->setProperty("tone", QStringLiteral("error"));
    });
    bottom->addWidget(_search, 1);
    QPushButton* exportButton =
        form::button(QStringLiteral("Export .cast…"), "outlined", QStringLiteral("ExportCastButton"), this);
    connect(exportButton, &QPushButton::clicked, this, &RecordingPlayer::_export);
    bottom->addWidget(exportButton);
    outer->addLayout(bottom);

    // The interval sets only how often the screen is refreshed; `_tick` measures the time that
    // really passed.
    _timer.setInterval(frameMs);
    _timer.setTimerType(Qt::PreciseTimer);
    connect(&_timer, &QTimer::timeout, this, &RecordingPlayer::_tick);
    _buildIndex();
    // Has to come before the preferred size below, which is computed from the view's size.
    _fitView();
    _showPosition();
    setInitialFocus(_playButton);
    const QSize screenSize = _view->size();
    setPreferredSize(QSize(std::max(640, screenSize.width() + 56), screenSize.height() + 200));
}

// Members are destroyed before the base class deletes the child widgets, so without this the view
// would outlive `_screen`.
RecordingPlayer::~RecordingPlayer() {
    // The view holds the session weakly; it goes first.
    delete _viewArea;
}

QString RecordingPlayer::problemText() const {
    if (!_readError.isEmpty())
        return _readError;
    if (_cast.problems.isEmpty())
        return QString();
    QString text = QStringLiteral("Some lines of this recording could not be played and were skipped:\n") +
                   _cast.problems.join(QLatin1Char('\n'));
    // The list may name fewer lines than were skipped: with 12 skipped and 10 named, the text ends
    // with "… and 2 more lines".
    const int unnamed = _cast.skippedLines - int(_cast.problems.size());
    if (unnamed > 0)
        text += QStringLiteral("\n… and %1 more lines").arg(unnamed);
    return text;
}

// Joins the readable text of all events for `find` and notes where each event's text ends.
void RecordingPlayer::_buildIndex() {
    // An escape sequence can be split between two events, so one filter sees them all in order.
    EscapeFilter filter;
    _plainEnds.reserve(_cast.events.size());
    for (const CastFile::Event& event : _cast.events) {
        if (!event.resize)
            _plain += filter.take(QString::fromUtf8(event.output));
        // Resizes get an entry too, so that an index here is also an index into the events: "ab",
        // a resize and "cde" give 2, 2 and 5.
        _plainEnds.push_back(_plain.size());
    }
}

// To be called after every change of the screen's size, since the view does not follow it by
// itself.
void RecordingPlayer::_fitView() {
    const QSize cell = _view->cellSize();
    _view->setFixedSize(_screen->columns() * cell.width() + 2 * TerminalView::padding,
                        _screen->rows() * cell.height() + 2 * TerminalView::padding);
}

void RecordingPlayer::_showPosition() {
    if (!_slider)
        return;
    {
        // The slider follows the playback here, so its signals are held back and the change is not
        // reported as a new one.
        const QSignalBlocker blocker(_slider);
        _slider->setValue(int(std::min(_position * 1000, double(_slider->maximum()))));
    }
    _time->setText(timeText(_position) + QStringLiteral(" / ") + timeText(duration()));
    _playButton->setIconName(isPlaying() ? QStringLiteral("pause") : QStringLiteral("play"));
    _playButton->setToolTip(isPlaying() ? QStringLiteral("Pause") : QStringLiteral("Play"));
}

// Brings the screen back to the start of the recording, but leaves `_position` to the caller.
void RecordingPlayer::_reset() {
    // ESC c is the terminal's full reset. The literal is split because c is a hexadecimal digit
    // and would otherwise be read as part of the \x1B escape.
    _screen->writeToEmulator(QByteArrayLiteral("\x1B"
                                               "c"));
    _screen->clearScrollback();
    _screen->resize(_cast.columns, _cast.rows);
    _next = 0;
    _fitView();
}

// Writes the events up to and including `seconds`, starting at `_next`. It stops at the first
// later one, so it relies on the events being in order of time.
void RecordingPlayer::_feedUntil(double seconds) {
    QByteArray batch;
    auto flush = [&] {
        if (!batch.isEmpty())
            _screen->writeToEmulator(batch);
        batch.clear();
    };
    while (_next < _cast.events.size() && _cast.events[_next].time <= seconds) {
        const CastFile::Event& event = _cast.events[_next++];
        if (event.resize) {
            // Output from before the resize has to reach the screen first, or it would be laid out
            // at the new size.
            flush();
            _screen->resize(event.columns, event.rows);
            _fitView();
            continue;
        }
        batch += event.output;
        if (batch.size() >= feedBatchBytes)
            flush();
    }
    flush();
}

void RecordingPlayer::play() {
    if (!_screen || isPlaying())
        return;
    // Pressing play at the end starts over.
    if (_position >= duration())
        seek(0);
    // Restarted here so that the time spent paused does not count in the first tick.
    _sinceTick.start();
    _timer.start();
    _showPosition();
}

void RecordingPlayer::pause() {
    _timer.stop();
    // The button does not exist when the file could not be read.
    if (_playButton)
        _showPosition();
}

void RecordingPlayer::setSpeed(int factor) {
    _speed = std::clamp(factor, 1, 4);
    if (_speedControl) {
        // Values between the steps light the lower one: 3 gives index 1, the 2x segment, while 9
        // is first clamped to 4 and gives index 2.
        const int index = _speed >= 4 ? 2 : _speed >= 2 ? 1 : 0;
        // When the call comes from the control itself, it already shows this choice and is left
        // alone.
        if (_speedControl->current() != index)
            _speedControl->setCurrent(index);
    }
}

void RecordingPlayer::seek(double seconds) {
    if (!_screen)
        return;
    seconds = std::clamp(seconds, 0.0, duration());
    // Written output cannot be taken back. From 30 s, a seek to 10 s resets and replays everything
    // up to 10 s, while a seek to 40 s only adds what lies between. The second test also resets
    // when the last event written is later than the target.
    if (seconds < _position || (_next > 0 && _cast.events[_next - 1].time > seconds))
        _reset();
    _position = seconds;
    _feedUntil(seconds);
    _showPosition();
}

// Advances by measured time rather than by a fixed step, so a late tick catches up: 50 ms at
// double speed moves the position by 100 ms.
void RecordingPlayer::_tick() {
    const double elapsed = double(_sinceTick.restart()) / 1000.0;
    _position = std::min(duration(), _position + elapsed * _speed);
    _feedUntil(_position);
    // Stopped before `_showPosition`, which picks the button's icon from `isPlaying()`.
    if (_position >= duration())
        _timer.stop();
    _showPosition();
}

bool RecordingPlayer::find(const QString& text) {
    if (!_screen || text.isEmpty())
        return false;
    // From the end of what is shown now, then from the start.
    const auto shownEnd = _next > 0 ? _plainEnds[_next - 1] : 0;
    // Starting after the shown text makes a repeated search go on to a later match; the second
    // attempt below wraps round to the beginning.
    qsizetype at = _plain.indexOf(text, shownEnd, Qt::CaseInsensitive);
    if (at < 0)
        at = _plain.indexOf(text, 0, Qt::CaseInsensitive);
    if (at < 0)
        return false;
    const qsizetype end = at + text.size();
    // Finds the event that completes the match, so that all of it is on the screen. With ends 2, 2
    // and 5, "bc" starts at 1 and ends at 3, which gives the third event. There is always one, as
    // the last entry is the length of the whole text.
    const auto event = std::lower_bound(_plainEnds.begin(), _plainEnds.end(), end);
    seek(_cast.events[std::size_t(event - _plainEnds.begin())].time);
    return true;
}

// Returns an empty string on success and otherwise the message to show.
QString RecordingPlayer::exportTo(const QString& target) const {
    // Exporting a recording onto itself has to end here, since the next step would remove the only
    // copy.
    if (QFileInfo(target).absoluteFilePath() == QFileInfo(_path).absoluteFilePath())
        return QString();
    // QFile::copy does not overwrite, so an existing target is removed first.
    if (QFile::exists(target) && !QFile::remove(target))
        return QStringLiteral("Could not replace ") + QDir::toNativeSeparators(target);
    QFile source(_path);
    if (!source.copy(target))
        return QStringLiteral("Could not export to ") + QDir::toNativeSeparators(target) +
               QStringLiteral(": ") + source.errorString();
    return QString();
}

void RecordingPlayer::_export() {
    // The file dialog runs its own event loop, in which this card can be deleted, so the pointer
    // is checked before any member is used again.
    QPointer<RecordingPlayer> self(this);
    const QString suggested = QDir::home().filePath(QFileInfo(_path).fileName());
    const QString target =
        QFileDialog::getSaveFileName(window(), QStringLiteral("Export recording"), suggested,
                                     QStringLiteral("asciicast recordings (*.cast)"));
    if (!self || target.isEmpty())
        return;
    const QString error = exportTo(target);
    // A successful export puts the recording's own problems back in place of an earlier export
    // error.
    _problems->setText(error.isEmpty() ? problemText() : error);
    _problems->setVisible(!_problems->text().isEmpty());
}

QCoro::Task<void> openRecording(OverlayHost& overlay, AppStore& store, SshPool& pool, QString path) {
    auto opening = openCard(overlay, new RecordingPlayer(store, pool, std::move(path)));
    co_await std::move(opening);
}

QCoro::Task<void> pickAndOpenRecording(OverlayHost& overlay, AppStore& store, SshPool& pool) {
    // The overlay may be destroyed while the file dialog is open. An empty path means that the
    // user cancelled.
    QPointer<OverlayHost> guard(&overlay);
    const QString folder = SessionLog::folder(store.dir);
    const QString path =
        QFileDialog::getOpenFileName(overlay.window(), QStringLiteral("Open recording"), folder,
                                     QStringLiteral("asciicast recordings (*.cast);;All files (*)"));
    if (!guard || path.isEmpty())
        co_return;
    auto opening = openRecording(overlay, store, pool, path);
    co_await std::move(opening);
}

} // namespace brisklane
