#pragma once

#include "terminal/intern_table.h"
#include "terminal/terminal_cell.h"
#include "terminal/terminal_parser.h"
#include "terminal/terminal_scrollback.h"
#include "terminal/terminal_shell_marks.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisklane {

// What the host switched on for the view and the keyboard (DEC private modes and friends).
struct TerminalModes {
    enum class MouseTracking : std::uint8_t { none, press, pressRelease, buttonMotion, anyMotion };
    enum class MouseEncoding : std::uint8_t { normal, utf8, sgr, urxvt };
    enum class CursorShape : std::uint8_t { block, underline, bar };

    bool cursorKeysApplication = false; // DECCKM: arrows send ESC O x instead of ESC [ x
    bool keypadApplication = false;     // DECKPAM / DECKPNM
    bool bracketedPaste = false;        // 2004: wrap pasted text in ESC [200~ ... ESC [201~
    bool focusEvents = false;           // 1004: report focus in and out
    bool autowrap = true;               // DECAWM
    bool insert = false;                // IRM
    bool origin = false;                // DECOM: cursor addresses relative to the scrolling region
    bool newLine = false;               // LNM: line feed also returns the carriage
    bool reverseVideo = false;          // DECSCNM: whole screen shown in reverse
    bool cursorVisible = true;          // DECTCEM
    bool cursorBlink = false;
    bool alternateScreen = false; // the alternate screen (47/1047/1049) is shown; it has no scrollback
    CursorShape cursorShape = CursorShape::block;
    MouseTracking mouseTracking = MouseTracking::none;   // 9, 1000, 1002, 1003
    MouseEncoding mouseEncoding = MouseEncoding::normal; // 1005, 1006, 1015
};

// A terminal emulator model as xterm behaves: it parses the host's output (UTF-8, escape sequences) and keeps
// the screen, the alternate screen, the scrollback, the cursor, the modes and the window title. It draws
// nothing and has no Qt types: a view reads it after each `feed` and repaints the damaged lines.
//
// Data flow: `feed(bytes)` -> TerminalParser -> this object's handler methods, which change the grid. The
// screen is a ring of lines, so scrolling the whole screen moves no cells: the top line goes to the
// scrollback (a ring as well) and its storage comes back for the new bottom line. Cells are 8 bytes and name
// their attributes and combining clusters by interned ids.
//
// Answers to the host are limited to device attributes (DA1, DA2) and status and cursor position reports
// (DSR 5, 6 and ?6); they queue up for `takeAnswers`. Nothing the host chooses (a title, a colour, clipboard
// text) is ever sent back. All sizes and counts are bounded by terminal_limits.
//
// Reading for a view:
//  - `line(i)` / `screenLine(row)` / `scrollbackLine(i)` give cells; a scrollback line may be narrower or
//  wider
//    than the screen (it keeps its width from when it scrolled off).
//  - `codePoints(cell)` gives the text of a cell (base and combining marks), `attributes(cell.attributes)`
//  its
//    look; colours are TerminalColor (default, index or RGB), resolved against the theme by the view.
//  - `isDamaged(row)` tells which screen rows changed since `clearDamage`; `linesScrolledOff()` counts all
//    lines ever pushed to the scrollback, so a view can keep a selection or scroll position anchored.
//  - `cursorRow`/`cursorColumn`, `modes()` (cursor visibility and shape, mouse, paste and keypad modes, the
//    alternate screen), `title()`.
//  - `text(from, to)` gives the text of a selection.
//  - `commands()`, `promptMark(line)`, `nextPrompt`/`previousPrompt`: the prompts and commands a shell with
//    integration reported (OSC 133), `workingDirectory()` (OSC 7).
//
// Shell marks: a line that receives an OSC 133 mark gets a stamp (TerminalLine::mark), which travels with the
// line into the scrollback and through resizes and goes when the line is scrolled in new, erased by ED or
// dropped. Each prompt's record names its marks by stamp and column, so the records never need renumbering
// as lines move; a record's points are found by looking for its stamps. Stamps of prompts increase with the
// records, so the record of a prompt line is found by a binary search. Marks are ignored on the alternate
// screen (it has no scrollback and is thrown away). At most shell_mark_limits::maxCommands records are kept.
//
// Not thread-safe: one owner thread.
class TerminalEmulator : private TerminalParserHandler {
public:
    // `columns` and `rows` are clamped to terminal_limits; `scrollbackLines` to [0, maxScrollbackLines].
    TerminalEmulator(int columns, int rows, int scrollbackLines);
    ~TerminalEmulator() override;
    TerminalEmulator(const TerminalEmulator&) = delete;
    TerminalEmulator& operator=(const TerminalEmulator&) = delete;

    // Processes host output. A UTF-8 character or an escape sequence may be split across calls.
    void feed(std::string_view bytes);
    // Changes the screen size (clamped to terminal_limits). Lines are not re-wrapped; when rows shrink, lines
    // above the cursor move to the scrollback so that the cursor's line stays visible.
    void resize(int columns, int rows);
    // Forgets all scrollback lines (the screen stays).
    void clearScrollback();

    int columns() const { return _cols; }
    int rows() const { return _rows; }

    // Rows of the screen being shown (the alternate one while it is active), 0 at the top.
    const TerminalLine& screenLine(int row) const;
    int scrollbackSize() const { return _scrollback.size(); }
    int scrollbackCapacity() const { return _scrollback.capacity(); }
    const TerminalLine& scrollbackLine(int index) const { return _scrollback.line(index); }
    // Scrollback then screen, as TerminalPoint counts them: 0 <= index < lineCount().
    int lineCount() const { return scrollbackSize() + _rows; }
    const TerminalLine& line(int index) const;
    // Lines pushed to the scrollback since construction (including those since dropped from it).
    std::uint64_t linesScrolledOff() const { return _scrolledOff; }

    // The code points of a cell stored in this terminal (not a copy of one): its base character and any
    // combining marks; empty for the right half of a wide character. Valid until the next feed or resize.
    std::u32string_view codePoints(const TerminalCell& cell) const;
    const TerminalAttributes& attributes(std::uint16_t id) const { return _attributes[id]; }

    // Text of the screen row, UTF-8, trailing blanks removed.
    std::string rowText(int row) const;
    // Text between two points (in either order), `to` exclusive, as UTF-8: lines end in "\n" unless autowrap
    // continued them, trailing blanks of each line are left out, a wide character counts when either half is
    // inside. Points outside the lines are clamped.
    std::string text(TerminalPoint from, TerminalPoint to) const;

    int cursorRow() const { return _row; }
    int cursorColumn() const { return _col; }
    const TerminalModes& modes() const { return _modes; }

    // Window title from OSC 0 or 2, UTF-8 with control characters removed; `titleChanged` until taken.
    const std::string& title() const { return _title; }
    bool takeTitleChanged();
    // The prompts and commands the shell marked whose first line is still kept, oldest first.
    std::vector<TerminalCommand> commands() const;
    // The latest record (the prompt shown now, or the command running), if any.
    std::optional<TerminalCommand> lastCommand() const;
    // True once the shell sent any prompt mark.
    bool hasShellMarks() const { return _commandsSeen > 0; }
    // Marks seen so far: grows with every mark, so a caller can tell that something changed.
    std::uint64_t shellMarkCount() const { return _shellMarkCount; }
    // The typed command (trailing blanks and line breaks removed) and the output of a record from commands().
    std::string commandText(const TerminalCommand& command) const;
    std::string commandOutput(const TerminalCommand& command) const;
    // When `line` is the first line of a prompt: its record's state and exit status (for a view's margin).
    struct PromptMark {
        TerminalCommand::State state = TerminalCommand::State::prompt;
        std::optional<int> exitStatus;
    };
    std::optional<PromptMark> promptMark(int line) const;
    // The first line of the nearest prompt after / before `line`, if any.
    std::optional<int> nextPrompt(int line) const;
    std::optional<int> previousPrompt(int line) const;
    // Tags the cursor's line of the main screen (not the alternate one, which is thrown away); the tag goes
    // with the line into the scrollback and goes when the line is erased or scrolled in new.
    void tagCursorLine();
    bool isTagged(int line) const { return line >= 0 && line < lineCount() && this->line(line).tagged != 0; }
    // The directory the shell last reported with OSC 7 (empty path when none, or after a refused report).
    const TerminalWorkingDirectory& workingDirectory() const { return _workingDirectory; }

    // BEL characters received since the last call.
    int takeBells();
    // Bytes to send to the host (answers to device attribute and status queries), cleared by the call.
    std::string takeAnswers();

    bool isDamaged(int row) const { return row >= 0 && row < _rows && _damage[std::size_t(row)] != 0; }
    bool anyDamage() const { return _anyDamage; }
    void clearDamage();

    // Bytes held by the scrollback's cells (for measurements).
    std::size_t scrollbackMemoryBytes() const { return _scrollback.memoryBytes(); }

    // Work done since construction, for measurements and tests that bound it: cells written by fills
    // (erasing, clearing, screen alignment) and cells visited by table compactions, and how many of those.
    struct Work {
        std::uint64_t cellsFilled = 0;
        std::uint64_t cellsCompacted = 0;
        int compactions = 0;
    };
    const Work& work() const { return _work; }

    // TerminalLine::fill values.
    static constexpr std::uint8_t lineUniform = 1;
    static constexpr std::uint8_t lineFillPending = 2;

private:
    struct Buffer {
        std::vector<TerminalLine> lines;
        int first = 0; // ring start: row r is lines[(first + r) % size]
        TerminalLine& row(int r) {
            const std::size_t i = std::size_t(first + r);
            return lines[i < lines.size() ? i : i - lines.size()];
        }
        const TerminalLine& row(int r) const { return const_cast<Buffer*>(this)->row(r); }
        void linearise();
    };
    struct SavedCursor {
        int row = 0;
        int column = 0;
        bool pendingWrap = false;
        bool origin = false;
        bool autowrap = true;
        TerminalAttributes pen;
        bool g0Graphics = false;
        bool g1Graphics = false;
        bool shifted = false;
    };

    // TerminalParserHandler
    void printAscii(const char* text, std::size_t length) override;
    void print(char32_t codePoint) override;
    void execute(char32_t control) override;
    void escDispatch(const TerminalParser::Sequence& sequence) override;
    void csiDispatch(const TerminalParser::Sequence& sequence) override;
    void oscDispatch(std::string_view data) override;

    Buffer& _buffer() { return _modes.alternateScreen ? _alt : _main; }
    const Buffer& _buffer() const { return _modes.alternateScreen ? _alt : _main; }
    // The row, about to be written: any pending fill is done first.
    TerminalLine& _line(int row) {
        TerminalLine& line = _buffer().row(row);
        if (line.fill != 0)
            _touch(line);
        return line;
    }
    void _touch(TerminalLine& line);
    void _fillLine(TerminalLine& line, TerminalCell cell);
    void _flushFills();
    void _damageRow(int row) {
        _damage[std::size_t(row)] = 1;
        _anyDamage = true;
    }
    void _damageAll();

    std::uint16_t _penId();
    TerminalCell _blank();
    std::uint16_t _internAttributes(const TerminalAttributes& attributes);
    std::optional<std::uint16_t> _internCluster(const std::u32string& cluster);
    bool _compactTables(); // false when it is not due yet
    void _penChanged() { _penValid = false; }

    void _writeAscii(const char* text, std::size_t length); // no charset mapping
    void _printWide(char32_t codePoint, int width);
    void _combine(char32_t codePoint);
    void _wrapIfPending();
    void _clearWideNeighbours(TerminalLine& line, int from, int to);
    void _repairWide(TerminalLine& line);

    void _lineFeed();
    void _reverseIndex();
    void _scrollUp(int count);
    void _scrollDown(int count);
    void _clearLine(TerminalLine& line, TerminalCell blank);
    void _eraseCells(int row, int from, int to);
    void _eraseInDisplay(int mode);
    void _eraseInLine(int mode);
    void _insertCharacters(int count);
    void _deleteCharacters(int count);
    void _insertLines(int count);
    void _deleteLines(int count);
    void _repeat(int count);

    void _moveTo(int row, int column);          // absolute, clamped to the screen
    void _moveToAddressed(int row, int column); // CUP: relative to the region in origin mode
    void _tab(int count);
    void _backTab(int count);
    void _setMode(const TerminalParser::Sequence& sequence, bool on);
    void _setPrivateMode(int mode, bool on);
    void _switchScreen(bool alternate, bool clear);
    void _saveCursor();
    void _restoreCursor();
    void _setGraphicsRendition(const TerminalParser::Sequence& sequence);
    void _deviceStatus(const TerminalParser::Sequence& sequence);
    void _answer(std::string_view bytes);
    void _softReset();
    void _fullReset();
    void _resetTabs(int from);
    void _fillBuffer(Buffer& buffer, int columns, int rows);

    // A mark's place: the stamp of its line and its column.
    struct Anchor {
        std::uint32_t stamp = 0;
        int column = 0;
    };
    struct CommandRecord {
        std::uint64_t id = 0;
        TerminalCommand::State state = TerminalCommand::State::prompt;
        std::optional<int> exitStatus;
        std::shared_ptr<const std::string> workingDirectory;
        Anchor prompt;
        Anchor command;
        Anchor output;
        Anchor end;
    };
    void _shellMark(std::string_view body);
    void _workingDirectoryReport(std::string_view body);
    Anchor _anchorHere();
    CommandRecord& _openRecord();
    void _forgetShellMarks();
    const CommandRecord* _recordOfPromptStamp(std::uint32_t stamp) const;
    TerminalCommand _resolve(const CommandRecord& record,
                             const std::vector<std::pair<std::uint32_t, int>>& lines) const;
    std::vector<std::pair<std::uint32_t, int>> _stampedLines() const;

    TerminalParser _parser;
    int _cols;
    int _rows;
    Buffer _main;
    Buffer _alt; // sized with the main screen; content only while used
    TerminalScrollback _scrollback;
    std::uint64_t _scrolledOff = 0;

    int _row = 0;
    int _col = 0;
    bool _pendingWrap = false; // the last column was written; the next character wraps first
    int _top = 0;              // scrolling region, inclusive
    int _bottom = 0;
    TerminalModes _modes;
    std::vector<bool> _tabs;
    SavedCursor _savedMain;
    SavedCursor _savedAlt;
    bool _g0Graphics = false; // DEC special graphics designated into G0 / G1
    bool _g1Graphics = false;
    bool _shifted = false; // SO: G1 is in use

    TerminalAttributes _pen;
    std::uint16_t _penAttrId = 0;
    std::uint16_t _eraseAttrId = 0;
    TerminalColor _eraseBackground;
    bool _penValid = false;
    bool _eraseValid = false;
    // Cells written since the last compaction; the next one waits until as many cells were written as that
    // one visited, so that a table full of looks still on screen is not compacted again for nothing.
    std::uint64_t _writtenSinceCompaction = 0;
    std::uint64_t _compactionDue = 0;
    bool _fillsPending = false;
    Work _work;
    struct RecentAttributes {
        TerminalAttributes attributes;
        std::uint16_t id = 0;
        bool valid = false;
    };
    static constexpr int recentAttributesBits = 6;
    std::array<RecentAttributes, 1 << recentAttributesBits> _recentAttributes{};
    char32_t _lastPrinted = 0; // for REP; 0 when nothing printable came yet

    InternTable<TerminalAttributes, TerminalAttributesHash> _attributes{TerminalAttributes{}};
    InternTable<std::u32string> _clusters{std::u32string()};

    std::vector<std::uint8_t> _damage;
    bool _anyDamage = true;
    std::string _title;
    bool _titleChanged = false;
    int _bells = 0;
    std::string _answers;

    std::deque<CommandRecord> _commands;
    std::uint32_t _nextStamp = 1;
    std::uint64_t _commandsSeen = 0;
    std::uint64_t _shellMarkCount = 0;
    TerminalWorkingDirectory _workingDirectory;
    std::shared_ptr<const std::string> _workingDirectoryShared;
};

} // namespace brisklane
