#pragma once

#include "shell/overlay_host.h"
#include "ssh/cast_file.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QScrollArea;
class QSlider;

namespace brisklane {

class AppStore;
class SegmentedControl;
class SshPool;
class TerminalSession;
class TerminalView;
class ToolIcon;

// Plays an asciicast recording in a terminal view: play and pause, speed 1x/2x/4x, a slider to seek, a
// search that seeks to where a text appeared, and "Export .cast…" to save a copy of the file.
//
// The events feed a terminal engine of its own (a TerminalSession that never connects) shown at the
// recording's size. Playing advances the position by the wall clock times the speed, once per frame, and
// feeds every event up to it; seeking forward feeds up to the target at once, seeking back resets the engine
// and replays from the start at once. What the file holds that cannot play (CastFile's problems) is shown
// above the screen while the valid events play; a file that cannot be read at all shows only why.
class RecordingPlayer : public OverlayCard {
    Q_OBJECT

public:
    static constexpr int frameMs = 16;

    RecordingPlayer(AppStore& store, SshPool& pool, QString path, QWidget* parent = nullptr);
    ~RecordingPlayer() override;

    bool isPlaying() const { return _timer.isActive(); }
    double position() const { return _position; }
    double duration() const { return _cast.duration(); }
    int speed() const { return _speed; }
    // The problems of the file, or why it could not be read; empty when it plays whole.
    QString problemText() const;
    // The engine being played into (its rows are what the view shows); null when the file could not be read.
    TerminalSession* screen() const { return _screen.get(); }
    TerminalView* view() const { return _view; }

    void play();
    void pause();
    void setSpeed(int factor); // 1, 2 or 4
    void seek(double seconds);
    // Seeks to the end of the first event after the current position whose output holds `text` (ignoring
    // case and escape sequences), from the start again when there is none after it. False when the text
    // appears nowhere.
    bool find(const QString& text);
    // Copies the recording to `target`, replacing a file there. Gives the error, or empty.
    QString exportTo(const QString& target) const;

private:
    void _tick();
    void _feedUntil(double seconds);
    void _reset();
    void _fitView();
    void _showPosition();
    void _buildIndex();
    void _export();

    QString _path;
    CastFile _cast;
    QString _readError;
    std::unique_ptr<TerminalSession> _screen;
    std::size_t _next = 0; // the first event not fed yet
    double _position = 0;
    int _speed = 1;
    QTimer _timer;
    QElapsedTimer _sinceTick;
    // The output as plain text, and where each event's text ends in it, for `find`.
    QString _plain;
    std::vector<qsizetype> _plainEnds;

    TerminalView* _view = nullptr;
    QScrollArea* _viewArea = nullptr;
    ToolIcon* _playButton = nullptr;
    QSlider* _slider = nullptr;
    QLabel* _time = nullptr;
    SegmentedControl* _speedControl = nullptr;
    QLineEdit* _search = nullptr;
    QLabel* _problems = nullptr;
};

// Opens the player for the recording at `path` in `overlay`; completes when it closes.
QCoro::Task<void> openRecording(OverlayHost& overlay, AppStore& store, SshPool& pool, QString path);
// Asks for a recording in the logs folder and opens it; nothing when the user cancels.
QCoro::Task<void> pickAndOpenRecording(OverlayHost& overlay, AppStore& store, SshPool& pool);

} // namespace brisklane
