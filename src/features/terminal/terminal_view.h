#pragma once

#include "ssh/terminal_session.h"
#include "terminal/terminal_emulator.h"
#include "terminal/terminal_glyph_cache.h"
#include "terminal/terminal_input.h"
#include "terminal/terminal_search.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;

namespace brisklane {

class AppStore;
class TerminalSession;
struct TerminalColors;

// Draws a TerminalSession's screen and turns the user's keys, mouse and pastes into terminal input.
//
// Painting: the session emits `screenChanged` for every chunk of output it feeds to the engine; the view
// only notes it and paints at most once per frame (16 ms, longer when painting a frame took more than a
// quarter of that), repainting the rows the engine marked damaged (and the rows the cursor left and
// entered), so output is never held back by painting and a flood of it costs one frame's painting per
// frame. Glyphs come from a TerminalGlyphCache, so a frame does no text layout, and a frame's glyphs are
// drawn as one run per colour and font.
//
// Geometry: the font is `settings.terminalFont` at `settings.terminalFontSize` pixels with a line height of
// 1.2 times the size, read again whenever the store saves; 6 of padding on every side. A change of the
// widget's size or of the font that changes the number of cells resizes the session, which tells the remote
// pseudo-terminal.
//
// Lines are addressed for selections and search hits by their number since the session started (scrollback
// lines that scroll off keep their number), so a selection stays on its text while output scrolls.
//
// Input: keys as xterm encodes them (terminal_input); keys it does not translate (Ctrl+Shift with a letter,
// Ctrl+Tab) are left to the shortcuts around it, except Ctrl+Shift+C (copy), Ctrl+Shift+V (paste) and
// Ctrl+Shift+F (search), which are the view's own. Shift+PageUp/PageDown and the wheel scroll the
// scrollback. Once the shell marks its prompts (OSC 133), Ctrl+Shift+Up/Down scroll to the previous / next
// prompt, and the left padding shows a bar beside each command's first line in the colour of its exit status
// (green success, red failure, amber while it runs, grey when the shell gave no status); without marks these
// keys go to the host. Lines an AI typed on get a thin violet bar beside that one. While the host asks for
// mouse reports, presses, releases, motion and the wheel are reported, and Shift bypasses reporting for a
// local selection. Pastes are bracketed when the host asked for it.
//
// Lives on the UI thread; holds the session weakly (it may go first).
class TerminalView : public QWidget {
    Q_OBJECT

public:
    static constexpr int padding = 6;
    // Room kept free at the top right for the controls of the pane around the view (its close button).
    static constexpr int paneControlsWidth = 26;
    static constexpr int paneControlsHeight = 28;
    static constexpr int searchFieldWidth = 200;
    static constexpr int searchFieldMinWidth = 80;
    static constexpr int searchCountWidth = 56;
    static constexpr int frameIntervalMs = 16;

    TerminalView(TerminalSession& session, const AppStore& store, QWidget* parent = nullptr);
    ~TerminalView() override;

    TerminalSession* session() const { return _session; }
    QSize cellSize() const { return {_cellWidth, _cellHeight}; }
    const QFont& terminalFont() const { return _glyphs.font(); }
    // The font a view draws `family` at `size` pixels with: the family when it is installed and fixed-pitch,
    // else the system's fixed-pitch font; a size of 0 or less counts as 14.
    static QFont fontFor(const QString& family, double size);
    // The top-left pixel of a screen cell as drawn now.
    QPoint cellOrigin(int column, int row) const;

    // Selection, in the view's line numbers (see the class comment); `to` is exclusive.
    struct Point {
        std::int64_t line = 0;
        int column = 0;
        friend auto operator<=>(const Point&, const Point&) = default;
    };
    bool hasSelection() const { return _selectionAnchor != _selectionEnd; }
    QString selectedText() const;
    // Selects screen cells: from (row, column) to (row, column), the end exclusive.
    void selectScreen(int fromRow, int fromColumn, int toRow, int toColumn);
    void clearSelection();
    // Puts the selection on the clipboard when there is one, then clears it.
    void copy();
    // Sends the clipboard's text as a paste; nothing when the clipboard holds no text.
    void paste();
    void pasteText(const QString& text);
    void clearScrollback();
    // What the user typed or pasted, as a function that encodes it for a terminal's modes: a key or a paste
    // sent to several terminals is encoded for each one's own modes.
    using TypedInput = std::function<QByteArray(const TerminalModes&)>;
    // Where what the user types and pastes goes (mouse and focus reports always go to this view's session);
    // the session when none is set.
    void setTypingSink(std::function<void(const TypedInput&)> sink) { _typingSink = std::move(sink); }

    // Lines scrolled back from the bottom (0: the live screen is shown).
    int scrollOffset() const { return _scrollOffset; }
    // Scrolls `lines` back into the scrollback (negative: towards the bottom), clamped.
    void scrollLines(int lines);
    void scrollToBottom() { scrollLines(-_scrollOffset); }
    // Scrolls so that the previous (`older`) or next prompt the shell marked is the top line shown; nothing
    // older when there is none; past the last prompt, the live screen. A prompt on the live screen shows it.
    void jumpToPrompt(bool older);
    // The command (one that ran) shown at `position` in the view: the latest one whose first line is at or
    // above the line there. Nothing without shell marks.
    std::optional<TerminalCommand> commandAt(QPoint position) const;
    // Puts the output of the command with this id on the clipboard (lines move while a menu is open, ids do
    // not); nothing when its lines are gone.
    void copyCommandOutput(std::uint64_t commandId);
    // The colour of the margin bar for a prompt in this state (none for a prompt where nothing ran).
    static std::optional<QColor> promptMarkColour(const TerminalEmulator::PromptMark& mark);
    // The colour of the thin bar beside lines an AI typed on.
    static QColor aiInputColour();

    // Search in the scrollback and the screen (case-insensitive); Enter goes to the next older hit,
    // Shift+Enter to the next newer one, Escape or the bar's own close button closes the bar.
    void openSearch();
    void closeSearch();
    bool searchOpen() const;
    void setSearchText(const QString& text);
    void findOlder();
    void findNewer();
    int searchHitCount() const { return int(_hits.size()); }
    int currentSearchHit() const { return _currentHit; }
    QLineEdit* searchField() const { return _searchField; }

    // The title the remote program set, made safe to show: control and format characters (bidirectional
    // overrides among them) removed, white space collapsed, at most 120 characters.
    QString remoteTitle() const { return _remoteTitle; }
    static QString sanitisedTitle(const QString& raw);

    // Whether a change of the view's size resizes the session (true) or the session keeps its own size (a
    // recording played back keeps the size it was recorded at).
    void setFollowsSize(bool follows) { _followsSize = follows; }

    // Frames painted so far (benchmarks and tests watch it).
    int framesPainted() const { return _framesPainted; }
    // Runs the pending frame now instead of at its time (tests and benchmarks).
    void flushFrame();

Q_SIGNALS:
    // A mouse button went down inside the view (before the view acts on it).
    void pressed();
    // The user asked for the context menu at this global position.
    void contextMenuRequested(QPoint globalPosition);
    void remoteTitleChanged(const QString& title);
    // A frame was painted.
    void painted();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    enum class SelectionUnit { character, word, line };
    using Hit = TerminalSearch::Hit;

    void _applyFont();
    void _updateGrid();
    void _applyGrid();
    void _onScreenChanged();
    void _frame();
    void _send(const QByteArray& bytes);
    void _type(const TypedInput& input);
    bool _ownShortcut(const QKeyEvent* event) const;
    // Ctrl+Shift+Up/Down are the view's: the shell marks its prompts and the main screen is shown.
    bool _jumpsBetweenPrompts() const;
    bool _reportsMouse(Qt::KeyboardModifiers modifiers) const;
    void _reportMouse(terminal_input::MouseAction action, terminal_input::MouseButton button, QPoint position,
                      Qt::KeyboardModifiers modifiers);
    QPoint _cellAt(QPoint position) const; // column, row; clamped to the screen
    Point _boundaryAt(QPoint position) const;
    void _extendSelection(Point to);
    Point _wordStart(Point at) const;
    Point _wordEnd(Point at) const;
    std::int64_t _lineNumber(int engineLine) const;
    int _engineLine(std::int64_t lineNumber) const; // -1 when it is no longer kept
    int _firstShownLine() const;
    void _refreshSearch();
    void _placeSearchBar();
    void _showHit();
    void _paintRow(QPainter& painter, int row, const TerminalColors& colors);

    QPointer<TerminalSession> _session;
    const AppStore& _store;
    TerminalGlyphCache _glyphs;
    QString _fontFamily;
    double _fontSize = 0;
    int _cellWidth = 8;
    int _cellHeight = 16;
    int _baseline = 12;

    QTimer _gridTimer;
    QTimer _frameTimer;
    QElapsedTimer _sinceFrame;
    bool _fullRepaint = true;
    bool _followsSize = true;
    int _paintedCursorRow = -1;
    int _paintedCursorColumn = -1;
    int _framesPainted = 0;
    qint64 _lastPaintMs = 0;
    bool _echoPending = false; // input was sent; its echo gets the next frame at once
    std::uint64_t _seenScrolledOff = 0;
    std::uint64_t _seenShellMarks = 0;
    int _scrollOffset = 0;
    int _wheelRemainder = 0;

    Point _selectionAnchor;
    Point _selectionEnd;
    Point _selectionAnchorEnd; // the end of the word or line the anchor is in, for word and line drags
    SelectionUnit _selectionUnit = SelectionUnit::character;
    bool _selecting = false;
    QElapsedTimer _sinceDoubleClick;
    terminal_input::MouseButton _reportedButton = terminal_input::MouseButton::none;
    QPoint _lastReportedCell{-1, -1};

    QWidget* _searchBar = nullptr;
    QLineEdit* _searchField = nullptr;
    QLabel* _searchCount = nullptr;
    std::vector<Hit> _hits;
    TerminalSearch _search;
    int _currentHit = -1;
    QTimer _searchRefresh;

    QString _remoteTitle;

    // A frame's text, gathered from all its rows into one run per colour and font, so that a frame makes a
    // few draw calls however often the colour changes along a row. The buffers are kept between frames.
    struct GlyphRun {
        QRgb colour;
        int font;
        std::vector<quint32> indexes;
        std::vector<QPointF> positions;
    };
    struct DecorationLine {
        QRect rect;
        QRgb colour;
    };
    GlyphRun& _runFor(QRgb colour, int font);
    std::vector<GlyphRun> _runs;
    std::size_t _lastRun = 0;
    std::vector<DecorationLine> _lines;
    std::function<void(const TypedInput&)> _typingSink;
};

} // namespace brisklane
