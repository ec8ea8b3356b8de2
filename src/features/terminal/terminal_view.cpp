/*
 * Draws a session's terminal screen and scrollback as a grid of fixed cells, and turns keys,
 * mouse, paste and focus changes into bytes for the session. Screen changes start a timer; _frame
 * turns the terminal's damaged rows into update regions, and paintEvent draws them row by row.
 * Selections and search hits are kept under absolute line numbers, converted to the terminal's own
 * line indexes when used, so they stay on their text while output scrolls. Typed input passes
 * through _type, which encodes it for this session or hands it to a sink, while mouse and focus
 * reports go straight to the session.
 */
#include "terminal/terminal_view.h"

#include "shell/tool_icon.h"
#include "ssh/terminal_session.h"
#include "storage/app_store.h"
#include "terminal/terminal_colors.h"
#include "terminal/terminal_emulator.h"
#include "theme/theme.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace brisklane {

namespace {

// Used for scrolling the scrollback and for the arrow keys sent to full-screen programs: two
// notches make six lines or six arrows.
constexpr int wheelLinesPerNotch = 3;
constexpr int maxTitleLength = 120;
// Pause between new output and the next search pass. The timer is not restarted while it runs, so
// steady output cannot put the refresh off for ever.
constexpr int searchRefreshMs = 250;
// Search hits kept at most; a query that matches more shows the first ones found from the bottom.
constexpr std::size_t maxSearchHits = 10000;
// Cells of the scrollback a search reads per pass (a few milliseconds); a longer scrollback is searched over
// the next passes, one frame apart.
constexpr std::size_t searchCellsPerPass = 400000;
constexpr int searchContinueMs = 16;

// Folds one code point to one code point, so a folded query keeps its length. The query and the
// terminal's text must be folded the same way to match, which is why this function is also handed
// to _search.
char32_t foldCase(char32_t c) {
    return char32_t(QChar::toCaseFolded(c));
}
// Glyph runs kept between frames (their buffers are reused); more distinct colours in a frame are fine.
constexpr std::size_t maxRuns = 64;

// Judges a cell by its first code point alone, so combining marks after it do not matter. Since
// '/', '.', ':' and '-' are not delimiters, a double click takes a whole path or host:port.
bool isWordCharacter(const std::u32string_view text) {
    if (text.empty())
        return false;
    const char32_t c = text.front();
    if (c == U' ' || c == U'\t')
        return false;
    static constexpr std::u32string_view delimiters = U"\"'`()[]{}<>|;,";
    return delimiters.find(c) == std::u32string_view::npos;
}

// Linear blend: share 0 gives a, share 1 gives b. Dim text uses 0.4, so a channel of 200 over a
// background of 0 becomes 120. Alpha is not carried over.
QColor mixed(const QColor& a, const QColor& b, double share) {
    return QColor::fromRgbF(float(a.redF() * (1 - share) + b.redF() * share),
                            float(a.greenF() * (1 - share) + b.greenF() * share),
                            float(a.blueF() * (1 - share) + b.blueF() * share));
}

} // namespace

// Builds the hidden search bar, the timers and the connections. The font is applied last, because
// that computes the cell size and asks for the first grid.
TerminalView::TerminalView(TerminalSession& session, const AppStore& store, QWidget* parent)
    : QWidget(parent)
    , _session(&session)
    , _store(store)
    , _search(&foldCase, maxSearchHits) {
    setObjectName(QStringLiteral("TerminalView"));
    setAccessibleName(QStringLiteral("Terminal"));
    setFocusPolicy(Qt::StrongFocus);
    // Qt no longer clears the widget before a paint, so paintEvent has to fill every pixel of its
    // region, padding included.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_InputMethodEnabled);
    setCursor(Qt::IBeamCursor);
    // Programs that track the mouse can want motion with no button held, and Qt sends such moves
    // only with tracking on.
    setMouseTracking(true);

    _gridTimer.setSingleShot(true);
    _gridTimer.setInterval(0);
    connect(&_gridTimer, &QTimer::timeout, this, &TerminalView::_applyGrid);
    // No fixed interval here: _onScreenChanged picks the delay for each frame.
    _frameTimer.setSingleShot(true);
    connect(&_frameTimer, &QTimer::timeout, this, &TerminalView::_frame);
    _sinceFrame.start();
    _searchRefresh.setSingleShot(true);
    _searchRefresh.setInterval(searchRefreshMs);
    connect(&_searchRefresh, &QTimer::timeout, this, &TerminalView::_refreshSearch);

    _searchBar = new QWidget(this);
    _searchBar->setObjectName(QStringLiteral("TerminalSearchBar"));
    // A plain QWidget paints its style sheet background and border only with this attribute.
    _searchBar->setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(_searchBar);
    row->setContentsMargins(6, 4, 6, 4);
    row->setSpacing(6);
    _searchField = new QLineEdit(_searchBar);
    _searchField->setObjectName(QStringLiteral("TerminalSearchField"));
    _searchField->setPlaceholderText(QStringLiteral("Search"));
    _searchField->setAccessibleName(QStringLiteral("Search in terminal"));
    // Lets eventFilter take Escape and Enter before the line edit sees them.
    _searchField->installEventFilter(this);
    _searchCount = new QLabel(_searchBar);
    _searchCount->setObjectName(QStringLiteral("TerminalSearchCount"));
    _searchCount->setProperty("tone", QStringLiteral("muted"));
    _searchCount->setMinimumWidth(searchCountWidth);
    auto* closeSearchButton =
        new ToolIcon(QStringLiteral("x"), QStringLiteral("Close search (Esc)"), _searchBar);
    closeSearchButton->setObjectName(QStringLiteral("TerminalSearchClose"));
    closeSearchButton->setCompact(22, 14);
    // A click on the button must not take the focus from the field or the terminal; closeSearch
    // decides where it goes.
    closeSearchButton->setFocusPolicy(Qt::NoFocus);
    connect(closeSearchButton, &QAbstractButton::clicked, this, &TerminalView::closeSearch);
    row->addWidget(_searchField);
    row->addWidget(_searchCount);
    row->addWidget(closeSearchButton);
    _searchBar->hide();
    connect(_searchField, &QLineEdit::textChanged, this, &TerminalView::setSearchText);

    // Output goes through the paced frame timer, while the session's other changes just below
    // repaint the whole view.
    connect(&session, &TerminalSession::screenChanged, this, &TerminalView::_onScreenChanged);
    connect(&session, &TerminalSession::changed, this, qOverload<>(&QWidget::update));
    connect(&session, &TerminalSession::windowTitleChanged, this, [this](const QString& title) {
        const QString safe = sanitisedTitle(title);
        // Compared after cleaning, so titles that differ only in dropped characters or spacing do
        // not emit the signal again.
        if (safe == _remoteTitle)
            return;
        _remoteTitle = safe;
        Q_EMIT remoteTitleChanged(_remoteTitle);
    });
    // Fires for any change of the store; _applyFont returns early when neither family nor size is
    // different.
    connect(&store, &AppStore::changed, this, &TerminalView::_applyFont);
    const auto styleSearchBar = [this] {
        _searchBar->setStyleSheet(QStringLiteral("#TerminalSearchBar { background: %1; border: 1px solid %2; "
                                                 "border-radius: 8px; }")
                                      .arg(Theme::panel().name(), Theme::border().name()));
    };
    styleSearchBar();
    connect(&Theme::instance(), &Theme::changed, this, [this, styleSearchBar] {
        styleSearchBar();
        _fullRepaint = true;
        update();
    });
    // Lines that scrolled off before this view existed must not count as new ones in the first
    // _frame.
    _seenScrolledOff = session.terminal().linesScrolledOff();
    _applyFont();
}

TerminalView::~TerminalView() = default;

// --- Font and grid ---------------------------------------------------------------------------------------

QFont TerminalView::fontFor(const QString& family, double size) {
    // A size of zero or less counts as unset and gives 14 pixels.
    if (size <= 0)
        size = 14;
    QFont font(family);
    font.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    font.setFixedPitch(true);
    // QFont needs a pixel size above 0, so a size such as 0.3, which rounds to 0, becomes 1.
    font.setPixelSize(std::max(1, int(std::lround(size))));
    font.setKerning(false);
    if (!QFontInfo(font).fixedPitch()) {
        // The family is missing or proportional: a grid needs a fixed-pitch font.
        QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        fixed.setPixelSize(font.pixelSize());
        fixed.setKerning(false);
        font = fixed;
    }
    return font;
}

void TerminalView::_applyFont() {
    const QString family = _store.settings.terminalFont;
    const double size = _store.settings.terminalFontSize > 0 ? _store.settings.terminalFontSize : 14;
    // Without this check every store change would drop the glyph cache and repaint everything.
    if (family == _fontFamily && size == _fontSize)
        return;
    _fontFamily = family;
    _fontSize = size;
    const QFont font = fontFor(family, size);
    _glyphs.setFont(font);
    // Runs refer to fonts by their number in the glyph cache, and those numbers belong to the
    // previous font.
    _runs.clear();
    const QFontMetricsF metrics(font);
    // Cells are a whole number of pixels wide, so column positions are exact multiples and
    // backgrounds meet without gaps.
    _cellWidth = std::max(1, int(std::lround(metrics.horizontalAdvance(QLatin1Char('M')))));
    const double textHeight = metrics.ascent() + metrics.descent();
    // The larger of 1.2 times the size and the font's real height. At size 14 with a text height
    // of 18.6, that is max(17, 19) = 19, so tall glyphs are not squeezed.
    _cellHeight = std::max(int(std::lround(size * 1.2)), int(std::ceil(textHeight)));
    // Centres the text in the cell. With a height of 19, text of 18.6 and an ascent of 14.4, the
    // baseline is 0.2 + 14.4, rounded to 15 pixels below the cell's top.
    _baseline = int(std::lround((_cellHeight - textHeight) / 2 + metrics.ascent()));
    _fullRepaint = true;
    _updateGrid();
    update();
}

void TerminalView::_updateGrid() {
    // Coalesced to the next turn of the event loop: a layout pass may show the view at a passing size
    // before it places it, and a resize to a few rows would push the screen's lines into the scrollback.
    _gridTimer.start();
}

void TerminalView::_applyGrid() {
    // A hidden view may have a meaningless size; showEvent asks for the grid again once it is
    // shown.
    if (!_session || !isVisible())
        return;
    // Whole cells only: 805 usable pixels with 8-wide cells give 100 columns, and paintEvent fills
    // the 5 left over. At least one column and row remain, however small the view.
    const int columns = std::max(1, (width() - 2 * padding) / _cellWidth);
    const int rows = std::max(1, (height() - 2 * padding) / _cellHeight);
    // Equal sizes are filtered out so the session is not resized for nothing; a view that does not
    // follow its size leaves the session's grid as it is.
    if (_followsSize && (columns != _session->columns() || rows != _session->rows()))
        _session->resize(columns, rows);
    // The resize may have changed how many lines the scrollback holds, and the offset must not
    // point above the oldest.
    _scrollOffset = std::min(_scrollOffset, _session->scrollbackLines());
    _fullRepaint = true;
    update();
}

void TerminalView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _placeSearchBar();
    _updateGrid();
}

void TerminalView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _updateGrid();
}

QPoint TerminalView::cellOrigin(int column, int row) const {
    return {padding + column * _cellWidth, padding + row * _cellHeight};
}

// --- Frames ----------------------------------------------------------------------------------------------

void TerminalView::_onScreenChanged() {
    if (_echoPending) {
        // The first change after a key press is most likely its echo: it is painted at once, whatever the
        // frame rate, so typing feels immediate while output is streaming.
        _echoPending = false;
        // Starting the timer again replaces a longer wait that may already be running.
        _frameTimer.start(0);
        return;
    }
    // The change joins the frame that is already due. The damage stays recorded in the terminal
    // until _frame reads it.
    if (_frameTimer.isActive())
        return;
    // A frame that took long to paint (a big window, a slow machine) spaces the next ones out, so that
    // painting never takes more than a quarter of the time and the output keeps flowing.
    const qint64 interval = std::max<qint64>(frameIntervalMs, 4 * _lastPaintMs);
    // The time already passed counts towards the interval. If the last paint took 10 ms and 40 ms
    // is above the minimum, a change 25 ms after the last frame waits 15 ms; after 40 ms or more
    // it waits 0.
    const qint64 since = _sinceFrame.elapsed();
    _frameTimer.start(int(std::max<qint64>(0, interval - since)));
}

// Runs the frame now. The timer is stopped first so that the same frame is not handled a second
// time.
void TerminalView::flushFrame() {
    _frameTimer.stop();
    _frame();
}

// Brings the view's state up to the terminal and asks Qt for the smallest repaint that shows it.
// The scroll offset is settled before the regions are chosen, because it decides whether single
// rows are enough.
void TerminalView::_frame() {
    if (!_session)
        return;
    _sinceFrame.restart();
    const TerminalEmulator& terminal = _session->terminal();
    // A view scrolled back stays on the lines it shows while new ones arrive.
    const std::uint64_t scrolledOff = terminal.linesScrolledOff();
    if (_scrollOffset > 0 && scrolledOff != _seenScrolledOff) {
        // With offset 5, and the count gone from 100 to 103, the offset becomes 8 and the same
        // lines stay in view. At the scrollback's limit the offset stops growing and the oldest
        // lines slip away.
        _scrollOffset =
            int(std::min<std::uint64_t>(std::uint64_t(_scrollOffset) + (scrolledOff - _seenScrolledOff),
                                        std::uint64_t(terminal.scrollbackSize())));
        _fullRepaint = true;
    }
    _seenScrolledOff = scrolledOff;
    if (terminal.shellMarkCount() != _seenShellMarks) {
        // A mark changes the bar beside its prompt, which may be far from the damaged rows.
        _seenShellMarks = terminal.shellMarkCount();
        _fullRepaint = true;
    }
    if (_scrollOffset > 0 && terminal.modes().alternateScreen) {
        // A full-screen program started: it is shown, not the scrollback above it.
        _scrollOffset = 0;
        _fullRepaint = true;
    }
    // New output can add or remove hits, so an open search is read again a moment later.
    if (_searchBar->isVisible() && !_searchRefresh.isActive())
        _searchRefresh.start();

    if (!isVisible()) {
        // Nothing is painted while hidden, yet the damage is cleared below, so the next visible
        // paint must cover everything.
        _fullRepaint = true;
    } else if (_fullRepaint || _scrollOffset > 0) {
        // Damage is counted in rows of the live screen, which are not the rows on show when
        // scrolled back.
        update();
    } else {
        QRegion region;
        const int rows = terminal.rows();
        for (int row = 0; row < rows; ++row) {
            if (terminal.isDamaged(row))
                region += QRect(0, padding + row * _cellHeight, width(), _cellHeight);
        }
        // A cursor can move without changing any cell, so both its old and its new row are
        // redrawn. The painted row is -1 after a scrolled-back paint, and the range check skips
        // it.
        if (terminal.cursorRow() != _paintedCursorRow || terminal.cursorColumn() != _paintedCursorColumn) {
            for (const int row : {_paintedCursorRow, terminal.cursorRow()}) {
                if (row >= 0 && row < rows)
                    region += QRect(0, padding + row * _cellHeight, width(), _cellHeight);
            }
        }
        if (!region.isEmpty())
            update(region);
    }
    // Only after the damage has become an update region or a pending full repaint; cleared
    // earlier, those rows would keep their old content.
    _session->clearDamage();
}

// Fills the area outside the cells, lets _paintRow draw each touched row's backgrounds while it
// collects glyphs and lines, then draws those in one go. Batching by colour and font saves a draw
// call per cell, and glyphs that overhang their row are not cut by the next row's background.
void TerminalView::paintEvent(QPaintEvent* event) {
    QElapsedTimer cost;
    cost.start();
    QPainter painter(this);
    const TerminalColors& colors = TerminalColors::of(Theme::instance().current().isDark());
    // The session can be destroyed before the view; the view then shows plain background.
    if (!_session) {
        painter.fillRect(event->rect(), colors.background);
        return;
    }
    const TerminalEmulator& terminal = _session->terminal();
    const QColor background = terminal.modes().reverseVideo ? colors.foreground : colors.background;
    // When trim reports true, font numbers kept in the runs may no longer match the cache, so they
    // are dropped before any row is collected.
    if (_glyphs.trim())
        _runs.clear();
    if (_fullRepaint)
        _fullRepaint = false;
    const QRect area = event->rect();
    // The padding and the part below the last row.
    const QRegion cells(
        QRect(padding, padding, terminal.columns() * _cellWidth, terminal.rows() * _cellHeight));
    // Filled before the rows, since _paintRow draws its mark bars near the left edge, where this
    // fill would cover them.
    for (const QRect& rect : QRegion(area).subtracted(cells))
        painter.fillRect(rect, background);
    const QRegion& region = event->region();
    const int firstRow = std::max(0, (area.top() - padding) / _cellHeight);
    const int lastRow = std::min(terminal.rows() - 1, (area.bottom() - padding) / _cellHeight);
    for (int row = firstRow; row <= lastRow; ++row) {
        // The region can hold separate strips, for example rows 2 and 20; the rows between them
        // lie inside its bounding rectangle but need no work.
        if (region.intersects(QRect(0, padding + row * _cellHeight, width(), _cellHeight)))
            _paintRow(painter, row, colors);
    }
    for (GlyphRun& run : _runs) {
        if (run.indexes.empty())
            continue;
        QGlyphRun glyphs;
        glyphs.setRawFont(_glyphs.rawFont(run.font));
        // setRawData does not copy: the run's arrays must stay untouched until drawGlyphRun is
        // done, hence the clearing after it.
        glyphs.setRawData(run.indexes.data(), run.positions.data(), int(run.indexes.size()));
        painter.setPen(QColor::fromRgba(run.colour));
        painter.drawGlyphRun(QPointF(0, 0), glyphs);
        run.indexes.clear();
        run.positions.clear();
    }
    // After the glyphs, so that a strike line lies over its text.
    for (const DecorationLine& line : _lines)
        painter.fillRect(line.rect, QColor::fromRgba(line.colour));
    _lines.clear();
    // Tells _frame which row to clean when the cursor moves; -1 means that no cursor was drawn.
    _paintedCursorRow = _scrollOffset == 0 ? terminal.cursorRow() : -1;
    _paintedCursorColumn = terminal.cursorColumn();
    ++_framesPainted;
    // Read by _onScreenChanged to space out the next frames.
    _lastPaintMs = cost.elapsed();
    Q_EMIT painted();
}

// Finds or adds the run for a colour and font. The reference holds only until the next call, which
// may add or erase runs, so _paintRow asks again for each glyph.
TerminalView::GlyphRun& TerminalView::_runFor(QRgb colour, int font) {
    // Most frames use a handful of colours: the last run used is the likely one, then a linear look.
    if (_lastRun < _runs.size() && _runs[_lastRun].colour == colour && _runs[_lastRun].font == font)
        return _runs[_lastRun];
    for (std::size_t i = 0; i < _runs.size(); ++i) {
        if (_runs[i].colour == colour && _runs[i].font == font) {
            _lastRun = i;
            return _runs[i];
        }
    }
    // If all 64 runs hold glyphs of this frame, nothing is erased and the table simply grows.
    // Erasing shifts the entries, so _lastRun is valid again only once it is set below.
    if (_runs.size() >= maxRuns) {
        // A frame of many RGB colours: keep the table small by dropping the empty runs of earlier frames.
        std::erase_if(_runs, [](const GlyphRun& run) { return run.indexes.empty(); });
    }
    _runs.push_back(GlyphRun{colour, font, {}, {}});
    _lastRun = _runs.size() - 1;
    return _runs.back();
}

int TerminalView::_firstShownLine() const {
    return _session->terminal().scrollbackSize() - _scrollOffset;
}

// Draws one row in layers: mark bars, cell backgrounds, search hits, selection, solid cursor. Text
// and its lines are only collected here for paintEvent, whereas the hollow cursor is drawn
// directly. The order decides what stays visible where layers overlap.
void TerminalView::_paintRow(QPainter& painter, int row, const TerminalColors& colors) {
    const TerminalEmulator& terminal = _session->terminal();
    const TerminalModes& modes = terminal.modes();
    // Clamped because the offset can briefly disagree with the terminal when lines change between
    // a frame and its paint.
    const int engineLine = std::clamp(_firstShownLine() + row, 0, terminal.lineCount() - 1);
    const TerminalLine& line = terminal.line(engineLine);
    const std::int64_t number = _lineNumber(engineLine);
    const int columns = terminal.columns();
    // A line can hold fewer cells than the grid has columns; the rest shows the default
    // background.
    const int cellCount = std::min(columns, int(line.cells.size()));
    const int top = padding + row * _cellHeight;
    const QColor defaultForeground = modes.reverseVideo ? colors.background : colors.foreground;
    const QColor defaultBackground = modes.reverseVideo ? colors.foreground : colors.background;
    // The cursor belongs to the live screen, so none is drawn while scrolled back.
    const bool cursorHere = _scrollOffset == 0 && modes.cursorVisible && row == terminal.cursorRow();
    // A cursor position past the last column is drawn on the last cell.
    const int cursorColumn = std::min(terminal.cursorColumn(), columns - 1);
    const bool solidCursor = cursorHere && hasFocus();

    // The cell's colours after SGR: inverse swaps them, hidden paints the text in the background colour.
    auto coloursOf = [&](const TerminalCell& cell) {
        const TerminalAttributes& a = terminal.attributes(cell.attributes);
        QColor fg = a.foreground.isDefault()
                        ? defaultForeground
                        : colors.foregroundOf(a.foreground, a.has(TerminalAttributes::bold));
        QColor bg = a.background.isDefault() ? defaultBackground : colors.backgroundOf(a.background);
        // The swap comes before dim, so dim fades towards the background really shown, and hidden
        // comes last, so nothing after it can make the text visible again.
        if (a.has(TerminalAttributes::inverse))
            std::swap(fg, bg);
        if (a.has(TerminalAttributes::dim))
            fg = mixed(fg, bg, 0.4);
        if (a.has(TerminalAttributes::hidden))
            fg = bg;
        return std::pair{fg, bg};
    };

    // The prompt's bar covers x 1 to 3 and the AI bar below x 4 and 5, so a row can show both.
    if (terminal.hasShellMarks()) {
        if (const auto mark = terminal.promptMark(engineLine)) {
            if (const auto colour = promptMarkColour(*mark))
                painter.fillRect(QRect(1, top + 1, 3, _cellHeight - 2), *colour);
        }
    }
    if (line.tagged)
        painter.fillRect(QRect(4, top + 1, 2, _cellHeight - 2), aiInputColour());

    // Backgrounds, merged into runs of one colour.
    painter.fillRect(QRect(padding, top, columns * _cellWidth, _cellHeight), defaultBackground);
    {
        int runStart = 0;
        QColor runColour = defaultBackground;
        // Runs one step past the last cell so that the final run is painted too. For the cells
        // red, red, default, the change at c = 2 fills one rectangle two cells wide.
        for (int c = 0; c <= cellCount; ++c) {
            const QColor colour =
                c < cellCount ? coloursOf(line.cells[std::size_t(c)]).second : defaultBackground;
            if (colour != runColour || c == cellCount) {
                // Runs in the default background are skipped, as the whole row was filled with it
                // just before.
                if (runColour != defaultBackground && c > runStart)
                    painter.fillRect(
                        QRect(padding + runStart * _cellWidth, top, (c - runStart) * _cellWidth, _cellHeight),
                        runColour);
                runStart = c;
                runColour = colour;
            }
        }
    }

    // Search hits, then the selection over them.
    for (std::size_t i = 0; i < _hits.size(); ++i) {
        const Hit& hit = _hits[i];
        // Hits hold absolute line numbers, so they are compared with this row's number and not
        // with its place in the view.
        if (hit.line != number)
            continue;
        painter.fillRect(QRect(padding + hit.column * _cellWidth, top, hit.length * _cellWidth, _cellHeight),
                         int(i) == _currentHit ? colors.currentSearchHit : colors.searchHit);
    }
    if (hasSelection()) {
        // A drag to the left or upwards leaves the end before the anchor, so the two are put in
        // order here.
        const Point from = std::min(_selectionAnchor, _selectionEnd);
        const Point to = std::max(_selectionAnchor, _selectionEnd);
        if (number >= from.line && number <= to.line) {
            const int begin = number == from.line ? from.column : 0;
            const int end = number == to.line ? to.column : columns;
            if (end > begin)
                painter.fillRect(
                    QRect(padding + begin * _cellWidth, top, (end - begin) * _cellWidth, _cellHeight),
                    colors.selection);
        }
    }
    if (solidCursor) {
        // On a double-width character the solid cursor covers both of its cells.
        const int wide = cursorColumn < cellCount && line.cells[std::size_t(cursorColumn)].width == 2 ? 2 : 1;
        painter.fillRect(QRect(padding + cursorColumn * _cellWidth, top, wide * _cellWidth, _cellHeight),
                         colors.cursor);
    }

    // Text: glyphs go into the frame's runs, one per colour and font, drawn after every row's background.
    const int baseline = top + _baseline;
    for (int c = 0; c < cellCount; ++c) {
        const TerminalCell& cell = line.cells[std::size_t(c)];
        // Width 0 marks the second half of a double-width character, whose glyph comes from the
        // cell before it. Plain spaces need no glyph either, but a space that starts a cluster may
        // carry marks.
        if (cell.width == 0 || (cell.ch == U' ' && !cell.isCluster))
            continue;
        const TerminalAttributes& a = terminal.attributes(cell.attributes);
        // Text under the solid cursor takes the default background colour so that it stands out
        // from the block.
        const QRgb fg =
            solidCursor && c == cursorColumn ? defaultBackground.rgba() : coloursOf(cell).first.rgba();
        // Bit 1 is bold and bit 2 italic, so bold italic asks the cache for style 3.
        const int style =
            (a.has(TerminalAttributes::bold) ? 1 : 0) | (a.has(TerminalAttributes::italic) ? 2 : 0);
        const int x = padding + c * _cellWidth;
        for (const TerminalGlyphCache::Glyph& glyph : _glyphs.glyphs(terminal.codePoints(cell), style)) {
            GlyphRun& run = _runFor(fg, glyph.font);
            run.indexes.push_back(glyph.index);
            run.positions.push_back(QPointF(x, baseline) + glyph.offset);
        }
        if (a.flags & (TerminalAttributes::underline | TerminalAttributes::doubleUnderline |
                       TerminalAttributes::strike)) {
            const int width = cell.width == 2 ? 2 * _cellWidth : _cellWidth;
            // A double underline is the single one plus a second line two pixels lower.
            if (a.has(TerminalAttributes::underline) || a.has(TerminalAttributes::doubleUnderline))
                _lines.push_back({QRect(x, baseline + 2, width, 1), fg});
            if (a.has(TerminalAttributes::doubleUnderline))
                _lines.push_back({QRect(x, baseline + 4, width, 1), fg});
            if (a.has(TerminalAttributes::strike))
                _lines.push_back({QRect(x, top + _cellHeight / 2, width, 1), fg});
        }
    }

    if (cursorHere && !solidCursor) {
        painter.setPen(colors.cursor);
        painter.setBrush(Qt::NoBrush);
        // A one-pixel outline drawn by drawRect reaches one pixel beyond the rectangle's size, so
        // 1 is taken off to stay within the cell.
        painter.drawRect(QRect(padding + cursorColumn * _cellWidth, top, _cellWidth - 1, _cellHeight - 1));
    }
}

// --- Lines -----------------------------------------------------------------------------------------------

std::int64_t TerminalView::_lineNumber(int engineLine) const {
    // Gives a line a number that stays the same as output scrolls. With 1000 lines scrolled off
    // and 300 kept, the oldest line is 700 and the screen's first is 1000; after one more line
    // scrolls off, that one is still 1000.
    const TerminalEmulator& terminal = _session->terminal();
    return std::int64_t(terminal.linesScrolledOff()) - terminal.scrollbackSize() + engineLine;
}

int TerminalView::_engineLine(std::int64_t lineNumber) const {
    const TerminalEmulator& terminal = _session->terminal();
    const std::int64_t line =
        lineNumber - std::int64_t(terminal.linesScrolledOff()) + terminal.scrollbackSize();
    return line < 0 || line >= terminal.lineCount() ? -1 : int(line);
}

// Positive values move towards older lines. The offset stays between 0 and the scrollback's
// length, and at 0 on the alternate screen.
void TerminalView::scrollLines(int lines) {
    if (!_session)
        return;
    const int limit = _session->terminal().modes().alternateScreen ? 0 : _session->scrollbackLines();
    const int offset = std::clamp(_scrollOffset + lines, 0, limit);
    if (offset == _scrollOffset)
        return;
    _scrollOffset = offset;
    // The new offset counts from the terminal's present end, so _frame must not add lines that
    // scrolled off before this moment.
    _seenScrolledOff = _session->terminal().linesScrolledOff();
    _fullRepaint = true;
    update();
}

void TerminalView::jumpToPrompt(bool older) {
    if (!_session)
        return;
    const TerminalEmulator& terminal = _session->terminal();
    if (terminal.modes().alternateScreen)
        return;
    const int top = _firstShownLine();
    const std::optional<int> line = older ? terminal.previousPrompt(top) : terminal.nextPrompt(top);
    // With no newer prompt the view goes to the live screen; with no older one it stays where it
    // is.
    if (!line) {
        if (!older)
            scrollToBottom();
        return;
    }
    scrollLines(std::max(0, terminal.scrollbackSize() - *line) - _scrollOffset);
}

// Returns the last command that ran and starts at or above the line under the position. A position
// above the first one gives no command.
std::optional<TerminalCommand> TerminalView::commandAt(QPoint position) const {
    if (!_session || !_session->terminal().hasShellMarks())
        return std::nullopt;
    const int line = _firstShownLine() + _cellAt(position).y();
    std::optional<TerminalCommand> found;
    for (TerminalCommand& command : _session->terminal().commands()) {
        // Relies on the commands being ordered by their first line.
        if (command.firstLine > line)
            break;
        if (command.ran())
            found = std::move(command);
    }
    return found;
}

// Takes an id and looks the command up afresh, so one that has gone since the caller saw it leaves
// the clipboard alone.
void TerminalView::copyCommandOutput(std::uint64_t commandId) {
    if (!_session)
        return;
    const std::vector<TerminalCommand> commands = _session->terminal().commands();
    const auto command = std::find_if(commands.begin(), commands.end(),
                                      [commandId](const TerminalCommand& c) { return c.id == commandId; });
    if (command == commands.end())
        return;
    QString text = QString::fromStdString(_session->terminal().commandOutput(*command));
    // Drops every trailing newline, so a paste elsewhere does not end in blank lines; newlines
    // inside the text stay.
    while (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    QApplication::clipboard()->setText(text);
}

QColor TerminalView::aiInputColour() {
    return QColor(0x8B, 0x5C, 0xF6); // violet: neither a status colour nor the primary one
}

std::optional<QColor> TerminalView::promptMarkColour(const TerminalEmulator::PromptMark& mark) {
    using State = TerminalCommand::State;
    const AppTheme& theme = Theme::instance().current();
    switch (mark.state) {
    case State::running:
        return Theme::broadcast(); // amber: the primary colour is green, like success

    case State::finished:
        // A command can end without a known exit status; it is then shown muted, as neither
        // success nor failure.
        if (!mark.exitStatus)
            return QColor::fromRgba(theme.palette.muted);
        return QColor::fromRgba(*mark.exitStatus == 0 ? AppTheme::brandGreen : theme.error);
    case State::prompt:
    case State::input:
        break;
    }
    return std::nullopt;
}

void TerminalView::clearScrollback() {
    if (!_session)
        return;
    _session->clearScrollback();
    _scrollOffset = 0;
    // Hits may lie on lines that are now gone. The list and the current index are reset together,
    // because the index is only meaningful within the list.
    _hits.clear();
    _currentHit = -1;
    _fullRepaint = true;
    update();
}

// --- Selection -------------------------------------------------------------------------------------------

QString TerminalView::selectedText() const {
    if (!_session || !hasSelection())
        return {};
    const Point from = std::min(_selectionAnchor, _selectionEnd);
    const Point to = std::max(_selectionAnchor, _selectionEnd);
    const TerminalEmulator& terminal = _session->terminal();
    // Lines that left the scrollback are gone: the selection starts at the oldest line kept.
    TerminalPoint start{_engineLine(from.line), from.column};
    if (start.line < 0)
        start = TerminalPoint{0, 0};
    const int end = _engineLine(to.line);
    // When the last selected line is no longer kept, nothing of the selection is left to return.
    if (end < 0)
        return {};
    return QString::fromStdString(terminal.text(start, TerminalPoint{end, to.column}));
}

// Rows count from the top of what is on show and are stored as absolute lines, so later scrolling
// does not move the selection to other text. The end column is exclusive.
void TerminalView::selectScreen(int fromRow, int fromColumn, int toRow, int toColumn) {
    _selectionAnchor = Point{_lineNumber(_firstShownLine() + fromRow), fromColumn};
    _selectionEnd = Point{_lineNumber(_firstShownLine() + toRow), toColumn};
    _fullRepaint = true;
    update();
}

void TerminalView::clearSelection() {
    if (!hasSelection())
        return;
    _selectionAnchor = _selectionEnd = Point{};
    _fullRepaint = true;
    update();
}

// An empty selection leaves the clipboard as it was. The selection is dropped in either case.
void TerminalView::copy() {
    const QString text = selectedText();
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
    _selectionAnchor = _selectionEnd = Point{};
    _fullRepaint = true;
    update();
}

void TerminalView::paste() {
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    if (!mime || !mime->hasText())
        return;
    const QString text = mime->text();
    if (!text.isEmpty())
        pasteText(text);
}

void TerminalView::pasteText(const QString& text) {
    if (!_session || text.isEmpty())
        return;
    scrollToBottom();
    // The encoding waits for the target's modes, because panes that receive the same paste can
    // differ in whether they asked for bracketed paste.
    _type([text](const TerminalModes& modes) {
        return terminal_input::encodePaste(text, modes.bracketedPaste);
    });
}

// The cell under a position, clamped to the grid, so points in the padding or outside the view
// give the nearest edge cell. Without a session the grid counts as 1 by 1.
QPoint TerminalView::_cellAt(QPoint position) const {
    const int columns = _session ? _session->columns() : 1;
    const int rows = _session ? _session->rows() : 1;
    const int column = std::clamp((position.x() - padding) / _cellWidth, 0, columns - 1);
    // Integer division rounds towards zero, so a point above the grid is set to -1 explicitly
    // before the clamp makes it row 0.
    const int row =
        std::clamp(position.y() < padding ? -1 : (position.y() - padding) / _cellHeight, 0, rows - 1);
    return {column, row};
}

// The gap between cells nearest to the pointer, which is what a character selection needs. With
// 8-wide cells, 11 pixels into the row gives column 1 and 13 gives column 2; the range runs up to
// the column count, meaning after the last cell. Needs a session.
TerminalView::Point TerminalView::_boundaryAt(QPoint position) const {
    const int columns = _session->columns();
    const int column = std::clamp(int(std::lround(double(position.x() - padding) / _cellWidth)), 0, columns);
    const int row = _cellAt(position).y();
    return Point{_lineNumber(_firstShownLine() + row), column};
}

// First column of the word at a point. In "ls /usr/bin", column 7 leads back to 3. The search
// stays within one line, and a delimiter or space is its own start.
TerminalView::Point TerminalView::_wordStart(Point at) const {
    const TerminalEmulator& terminal = _session->terminal();
    const int engineLine = _engineLine(at.line);
    if (engineLine < 0)
        return at;
    const TerminalLine& line = terminal.line(engineLine);
    // The point may lie beyond the cells the line holds; an empty line gives -1 here and the point
    // is returned unchanged.
    int column = std::min(at.column, int(line.cells.size()) - 1);
    if (column < 0)
        return at;
    // From the second half of a double-width character, step back to the cell that holds its text.
    if (line.cells[std::size_t(column)].width == 0 && column > 0)
        --column;
    if (!isWordCharacter(terminal.codePoints(line.cells[std::size_t(column)])))
        return Point{at.line, column};
    while (column > 0) {
        int previous = column - 1;
        if (line.cells[std::size_t(previous)].width == 0 && previous > 0)
            --previous;
        if (!isWordCharacter(terminal.codePoints(line.cells[std::size_t(previous)])))
            break;
        column = previous;
    }
    return Point{at.line, column};
}

// Column just after the word at a point, so the pair with _wordStart is a half-open range: in "ls
// /usr/bin", column 7 gives 11. On a delimiter it takes in that one character.
TerminalView::Point TerminalView::_wordEnd(Point at) const {
    const TerminalEmulator& terminal = _session->terminal();
    const int engineLine = _engineLine(at.line);
    if (engineLine < 0)
        return at;
    const TerminalLine& line = terminal.line(engineLine);
    const int size = int(line.cells.size());
    int column = std::min(at.column, size - 1);
    if (column < 0)
        return at;
    if (line.cells[std::size_t(column)].width == 0 && column > 0)
        --column;
    // Steps over both cells of a double-width character, so the loop never stops on its second
    // half.
    auto next = [&](int c) { return c + (line.cells[std::size_t(c)].width == 2 ? 2 : 1); };
    if (!isWordCharacter(terminal.codePoints(line.cells[std::size_t(column)])))
        return Point{at.line, std::min(size, next(column))};
    while (column < size && isWordCharacter(terminal.codePoints(line.cells[std::size_t(column)])))
        column = next(column);
    return Point{at.line, std::min(column, size)};
}

// Moves the selection's end to a point in steps of the current unit. The unit and the anchor must
// be set before, and _selectionAnchorEnd too for words and lines.
void TerminalView::_extendSelection(Point to) {
    switch (_selectionUnit) {
    case SelectionUnit::character:
        _selectionEnd = to;
        break;
    case SelectionUnit::word: {
        // The anchor's word stays selected whichever way the drag goes.
        const Point anchorStart = _wordStart(_selectionAnchor);
        if (to < anchorStart) {
            _selectionAnchor = _selectionAnchorEnd;
            _selectionEnd = _wordStart(to);
        } else {
            _selectionAnchor = anchorStart;
            _selectionEnd = std::max(_wordEnd(to), _selectionAnchorEnd);
        }
        break;
    }
    case SelectionUnit::line: {
        const TerminalEmulator& terminal = _session->terminal();
        const Point start{std::min(to.line, _selectionAnchor.line), 0};
        std::int64_t endLine = std::max(to.line, _selectionAnchorEnd.line);
        int engineEnd = _engineLine(endLine);
        while (engineEnd >= 0 && engineEnd + 1 < terminal.lineCount() && terminal.line(engineEnd).wrapped) {
            ++engineEnd;
            ++endLine;
        }
        _selectionAnchor = start;
        _selectionEnd =
            Point{endLine, engineEnd >= 0 ? int(terminal.line(engineEnd).cells.size()) : _session->columns()};
        break;
    }
    }
    _fullRepaint = true;
    update();
}

// --- Keys ------------------------------------------------------------------------------------------------

bool TerminalView::_ownShortcut(const QKeyEvent* event) const {
    // The keypad flag is removed so that keypad keys match as well. A match only keeps the key
    // from outer shortcuts; keyPressEvent decides again, so Shift+PageUp on the alternate screen
    // still goes to the program.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    if (mods == (Qt::ControlModifier | Qt::ShiftModifier))
        return key == Qt::Key_C || key == Qt::Key_V || key == Qt::Key_F ||
               ((key == Qt::Key_Up || key == Qt::Key_Down) && _jumpsBetweenPrompts());
    if (mods == Qt::ShiftModifier)
        return key == Qt::Key_PageUp || key == Qt::Key_PageDown || key == Qt::Key_Insert;
    return false;
}

bool TerminalView::_jumpsBetweenPrompts() const {
    return _session && _session->terminal().hasShellMarks() && !_session->terminal().modes().alternateScreen;
}

bool TerminalView::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        // Keys the terminal turns into input, and its own shortcuts, are kept from the shortcuts around it.
        auto* key = static_cast<QKeyEvent*>(event);
        // Qt asks with ShortcutOverride before it tries shortcuts; accepting makes the key arrive
        // as an ordinary key press here.
        if (_ownShortcut(key)) {
            event->accept();
            return true;
        }
        if (_session) {
            const auto bytes = terminal_input::encodeKey(key->key(), key->modifiers(), key->text(),
                                                         _session->terminal().modes());
            // A trial encoding whose bytes are thrown away. Keys with no bytes, or empty ones such
            // as a lone modifier, remain free for the application's shortcuts.
            if (bytes && !bytes->isEmpty()) {
                event->accept();
                return true;
            }
        }
        return QWidget::event(event);
    }
    if (event->type() == QEvent::KeyPress) {
        // Tab and Shift+Tab are terminal input, not focus moves.
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
            !(key->modifiers() & Qt::ControlModifier)) {
            // Called directly, because QWidget::event would use the key to move the focus.
            keyPressEvent(key);
            return true;
        }
    }
    return QWidget::event(event);
}

// Tries the view's own keys first and encodes the rest as input. Cases that do not apply fall
// through on purpose, so Ctrl+Shift+Up without shell marks reaches the program.
void TerminalView::keyPressEvent(QKeyEvent* event) {
    if (!_session) {
        event->ignore();
        return;
    }
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const TerminalModes& modes = _session->terminal().modes();
    if (mods == (Qt::ControlModifier | Qt::ShiftModifier)) {
        switch (event->key()) {
        case Qt::Key_C:
            copy();
            return;
        case Qt::Key_V:
            paste();
            return;
        case Qt::Key_F:
            openSearch();
            return;
        case Qt::Key_Up:
        case Qt::Key_Down:
            if (_jumpsBetweenPrompts()) {
                jumpToPrompt(event->key() == Qt::Key_Up);
                return;
            }
            break;
        default:
            break;
        }
    }
    if (mods == Qt::ShiftModifier) {
        // One row less than the screen keeps a line of overlap: with 24 rows, a page is 23 lines.
        const int page = std::max(1, _session->rows() - 1);
        if (event->key() == Qt::Key_PageUp && !modes.alternateScreen) {
            scrollLines(page);
            return;
        }
        if (event->key() == Qt::Key_PageDown && !modes.alternateScreen) {
            scrollLines(-page);
            return;
        }
        if (event->key() == Qt::Key_Insert) {
            paste();
            return;
        }
    }
    const auto bytes = terminal_input::encodeKey(event->key(), event->modifiers(), event->text(), modes);
    // A key without an encoding is ignored, so Qt offers it to the parent widget.
    if (!bytes) {
        event->ignore();
        return;
    }
    if (bytes->isEmpty())
        return; // a modifier on its own
    scrollToBottom();
    // The bytes above only showed that the key is input. It is encoded again for each target's
    // modes, with copies of the key data, since the event may be gone when the function runs. A
    // target with no encoding gets empty bytes.
    _type([key = event->key(), modifiers = event->modifiers(),
           text = event->text()](const TerminalModes& target) {
        return terminal_input::encodeKey(key, modifiers, text, target).value_or(QByteArray());
    });
}

void TerminalView::inputMethodEvent(QInputMethodEvent* event) {
    // Only committed text is sent; a composition still in progress sends nothing.
    if (!event->commitString().isEmpty()) {
        scrollToBottom();
        _type([text = event->commitString().toUtf8()](const TerminalModes&) { return text; });
    }
    event->accept();
}

QVariant TerminalView::inputMethodQuery(Qt::InputMethodQuery query) const {
    // Tells the input method where the cursor is, so that its candidate window can open beside it.
    if (query == Qt::ImCursorRectangle && _session)
        return QRect(cellOrigin(_session->cursorColumn(), _session->cursorRow()), cellSize());
    return QWidget::inputMethodQuery(query);
}

// For this session alone: mouse and focus reports go through here and never reach the typing sink.
void TerminalView::_send(const QByteArray& bytes) {
    if (!_session)
        return;
    // Set before the bytes go out, so that even a change that comes back at once is painted
    // without the frame delay.
    _echoPending = true;
    _session->sendBytes(bytes);
}

// The single way for typed and pasted input. Without a sink the session is told that the user is
// typing, then gets the bytes encoded for its modes; with one, the sink receives the unencoded
// input and can encode it for several sessions.
void TerminalView::_type(const TypedInput& input) {
    if (!_typingSink) {
        if (_session) {
            _session->noteUserTyping();
            _send(input(_session->terminal().modes()));
        }
        return;
    }
    _echoPending = true;
    _typingSink(input);
}

void TerminalView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // Sent only if the program switched focus reports on. It uses _send and not _type, as the
    // focus concerns this pane alone.
    if (_session && _session->terminal().modes().focusEvents)
        _send(QByteArrayLiteral("\x1B[I"));
    // The cursor changes between outline and solid block with the focus; the same holds when the
    // focus leaves.
    _fullRepaint = true;
    update();
}

void TerminalView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    if (_session && _session->terminal().modes().focusEvents)
        _send(QByteArrayLiteral("\x1B[O"));
    _fullRepaint = true;
    update();
}

// --- Mouse -----------------------------------------------------------------------------------------------

bool TerminalView::_reportsMouse(Qt::KeyboardModifiers modifiers) const {
    // Holding Shift keeps the mouse for the view, so text can be selected and the menu opened
    // while a program tracks the mouse.
    return _session && _session->terminal().modes().mouseTracking != TerminalModes::MouseTracking::none &&
           !(modifiers & Qt::ShiftModifier);
}

void TerminalView::_reportMouse(terminal_input::MouseAction action, terminal_input::MouseButton button,
                                QPoint position, Qt::KeyboardModifiers modifiers) {
    const QPoint cell = _cellAt(position);
    if (const auto bytes = terminal_input::encodeMouse(action, button, cell.x(), cell.y(), modifiers,
                                                       _session->terminal().modes()))
        _send(*bytes);
    // Remembered even if the modes gave nothing to send, so mouseMoveEvent does not try the same
    // cell again.
    _lastReportedCell = cell;
}

namespace {

terminal_input::MouseButton reportedButton(Qt::MouseButton button) {
    switch (button) {
    case Qt::LeftButton:
        return terminal_input::MouseButton::left;
    case Qt::MiddleButton:
        return terminal_input::MouseButton::middle;
    case Qt::RightButton:
        return terminal_input::MouseButton::right;
    default:
        return terminal_input::MouseButton::none;
    }
}

} // namespace

void TerminalView::mousePressEvent(QMouseEvent* event) {
    // Emitted before anything else, even without a session, so listeners can act on the press
    // before a context menu is requested.
    Q_EMIT pressed();
    setFocus(Qt::MouseFocusReason);
    if (!_session)
        return;
    const QPoint position = event->position().toPoint();
    if (_reportsMouse(event->modifiers())) {
        _reportedButton = reportedButton(event->button());
        if (_reportedButton != terminal_input::MouseButton::none)
            _reportMouse(terminal_input::MouseAction::press, _reportedButton, position, event->modifiers());
        return;
    }
    if (event->button() == Qt::RightButton) {
        Q_EMIT contextMenuRequested(event->globalPosition().toPoint());
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    const Point at = _boundaryAt(position);
    // A press shortly after a double click counts as the third click. The timer is invalidated, so
    // a fourth press starts an ordinary selection.
    if (_sinceDoubleClick.isValid() && _sinceDoubleClick.elapsed() < QApplication::doubleClickInterval()) {
        // The third click: the whole line, with the lines it wraps into.
        _sinceDoubleClick.invalidate();
        _selectionUnit = SelectionUnit::line;
        _selectionAnchor = Point{at.line, 0};
        _selectionAnchorEnd = Point{at.line, 0};
        _selecting = true;
        _extendSelection(at);
        return;
    }
    _selectionUnit = SelectionUnit::character;
    // Equal ends select nothing until the pointer moves, so a plain click also drops the old
    // selection.
    _selectionAnchor = _selectionEnd = at;
    _selecting = true;
    _fullRepaint = true;
    update();
}

void TerminalView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!_session || event->button() != Qt::LeftButton || _reportsMouse(event->modifiers())) {
        // Qt sends the second press of a double click as this event instead of a press, so it is
        // passed on; a program that tracks the mouse would otherwise miss every second click.
        mousePressEvent(event);
        return;
    }
    Q_EMIT pressed();
    // Uses the cell under the pointer, not the nearest gap: on the right half of a word's last
    // letter the gap would already lie behind the word.
    const QPoint cell = _cellAt(event->position().toPoint());
    const Point at{_lineNumber(_firstShownLine() + cell.y()), cell.x()};
    _selectionUnit = SelectionUnit::word;
    _selectionAnchor = _wordStart(at);
    _selectionAnchorEnd = _wordEnd(at);
    _selectionEnd = _selectionAnchorEnd;
    _selecting = true;
    _sinceDoubleClick.start();
    _fullRepaint = true;
    update();
}

void TerminalView::mouseMoveEvent(QMouseEvent* event) {
    if (!_session)
        return;
    const QPoint position = event->position().toPoint();
    // A selection already under way continues even if Shift is released or the program starts
    // tracking the mouse in the middle of the drag.
    if (_reportsMouse(event->modifiers()) && !_selecting) {
        const QPoint cell = _cellAt(position);
        // Many moves stay within one cell; only a change of cell is reported.
        if (cell != _lastReportedCell)
            _reportMouse(terminal_input::MouseAction::motion, _reportedButton, position, event->modifiers());
        return;
    }
    if (!_selecting || !(event->buttons() & Qt::LeftButton))
        return;
    // Dragging past the top or bottom edge scrolls the scrollback.
    if (position.y() < 0)
        scrollLines(1);
    else if (position.y() > height())
        scrollLines(-1);
    // The position is clamped to the edge row, so after the scroll above the selection takes in
    // the line that has just come into view.
    _extendSelection(_boundaryAt(position));
}

void TerminalView::mouseReleaseEvent(QMouseEvent* event) {
    if (!_session)
        return;
    // Mirrors mouseMoveEvent: the release that ends the view's own drag is not reported to the
    // program.
    if (_reportsMouse(event->modifiers()) && !_selecting) {
        const auto button = reportedButton(event->button());
        if (button != terminal_input::MouseButton::none)
            _reportMouse(terminal_input::MouseAction::release, button, event->position().toPoint(),
                         event->modifiers());
        _reportedButton = terminal_input::MouseButton::none;
        return;
    }
    _selecting = false;
}

void TerminalView::wheelEvent(QWheelEvent* event) {
    if (!_session)
        return;
    // Qt counts 120 per wheel notch, and touchpads send less at a time. Three steps of 50 add up
    // to 150: one notch, with 30 kept. Division and remainder both round towards zero, so the
    // other direction works alike.
    _wheelRemainder += event->angleDelta().y();
    const int notches = _wheelRemainder / 120;
    _wheelRemainder %= 120;
    if (notches == 0)
        return;
    const TerminalModes& modes = _session->terminal().modes();
    if (_reportsMouse(event->modifiers())) {
        const auto action =
            notches > 0 ? terminal_input::MouseAction::wheelUp : terminal_input::MouseAction::wheelDown;
        // One report for each notch, as the encoding has no count.
        for (int i = 0; i < std::abs(notches); ++i)
            _reportMouse(action, terminal_input::MouseButton::none, event->position().toPoint(),
                         event->modifiers());
        return;
    }
    if (modes.alternateScreen) {
        // Full-screen programs have no scrollback here: the wheel moves their cursor, as in xterm.
        const QByteArray arrow = modes.cursorKeysApplication ? (notches > 0 ? "\x1BOA" : "\x1BOB")
                                                             : (notches > 0 ? "\x1B[A" : "\x1B[B");
        _send(arrow.repeated(std::abs(notches) * wheelLinesPerNotch));
        return;
    }
    scrollLines(notches * wheelLinesPerNotch);
}

// --- Search ----------------------------------------------------------------------------------------------

// Top right, left of the close button a split pane shows in its corner; where it does not fit there, under
// that corner at the full width. The field gives up width first, then the room kept for the hit count; the
// bar never starts left of the padding.
void TerminalView::_placeSearchBar() {
    const auto fit = [this](int room, int fieldMinWidth) {
        // Starts from the full widths each time, since an earlier placement in a narrower view may
        // have shrunk them. A bar 20 pixels too wide first takes 20 from the field, down to its
        // minimum, and only what remains from the count.
        _searchField->setFixedWidth(searchFieldWidth);
        _searchCount->setMinimumWidth(searchCountWidth);
        _searchBar->adjustSize();
        int excess = _searchBar->width() - room;
        if (excess > 0) {
            _searchField->setFixedWidth(std::max(fieldMinWidth, searchFieldWidth - excess));
            _searchBar->adjustSize();
            excess = _searchBar->width() - room;
        }
        if (excess > 0) {
            _searchCount->setMinimumWidth(std::max(0, searchCountWidth - excess));
            _searchBar->adjustSize();
        }
        return _searchBar->width() <= room;
    };
    // The bar's right edge when it stands beside the corner controls.
    const int besideCorner = width() - padding - paneControlsWidth;
    if (fit(besideCorner - padding, searchFieldMinWidth)) {
        _searchBar->move(besideCorner - _searchBar->width(), padding);
        return;
    }
    // The result is not needed: this is the last choice, and the bar is placed even if it is still
    // too wide.
    fit(width() - 2 * padding, searchFieldMinWidth / 2);
    _searchBar->move(std::max(padding, width() - padding - _searchBar->width()), paneControlsHeight);
}

void TerminalView::openSearch() {
    _placeSearchBar();
    _searchBar->show();
    _searchBar->raise();
    // With the old query selected, typing replaces it, while Enter steps through its hits.
    _searchField->setFocus(Qt::ShortcutFocusReason);
    _searchField->selectAll();
    // Has to follow show(), because _refreshSearch only searches while searchOpen() is true.
    _refreshSearch();
}

void TerminalView::closeSearch() {
    _searchBar->hide();
    // The query stays in the field for the next openSearch. A refresh still pending finds the bar
    // closed and leaves the list empty.
    _hits.clear();
    _currentHit = -1;
    _fullRepaint = true;
    update();
    setFocus(Qt::OtherFocusReason);
}

bool TerminalView::searchOpen() const {
    // isHidden() looks at the bar alone, so a search stays open while the whole view is out of
    // sight, for instance in another tab.
    return !_searchBar->isHidden();
}

void TerminalView::setSearchText(const QString& text) {
    if (_searchField->text() != text)
        _searchField->setText(text); // comes back here through textChanged
    // Forgets the current hit, so _refreshSearch picks the newest one for the new text.
    _currentHit = -1;
    _refreshSearch();
    _showHit();
}

void TerminalView::_refreshSearch() {
    if (!_session)
        return;
    const QString query = _searchField->text();
    // The current hit is remembered by its place, because its index shifts when hits are added or
    // dropped before it.
    std::int64_t currentLine = -1;
    int currentColumn = -1;
    if (_currentHit >= 0 && _currentHit < int(_hits.size())) {
        currentLine = _hits[std::size_t(_currentHit)].line;
        currentColumn = _hits[std::size_t(_currentHit)].column;
    }
    _hits.clear();
    if (!query.isEmpty() && searchOpen()) {
        // Only what changed since the last pass is read: new scrollback lines and the screen.
        std::u32string wanted = query.toStdU32String();
        for (char32_t& c : wanted)
            c = foldCase(c);
        // Setting the query again would throw away the progress made, so it happens only when the
        // folded text differs.
        if (wanted != _search.query())
            _search.setQuery(std::move(wanted));
        _search.update(_session->terminal(), searchCellsPerPass);
        _hits = _search.hits(); // oldest first
        // With 1,000,000 cells to read, passes of 400,000 finish on the third. Starting the timer
        // with a delay also changes its interval, so the normal one is restored once the search is
        // complete.
        if (!_search.complete())
            _searchRefresh.start(searchContinueMs);
        else
            _searchRefresh.setInterval(searchRefreshMs);
    }
    _currentHit = -1;
    for (std::size_t i = 0; i < _hits.size(); ++i) {
        if (_hits[i].line == currentLine && _hits[i].column == currentColumn)
            _currentHit = int(i);
    }
    if (_currentHit < 0 && !_hits.empty())
        _currentHit = int(_hits.size()) - 1; // the newest
    // Counts from the oldest hit, so "17/17" is the newest.
    _searchCount->setText(query.isEmpty() ? QString()
                          : _hits.empty() ? QStringLiteral("No results")
                                          : QString::number(_currentHit + 1) + QLatin1Char('/') +
                                                QString::number(_hits.size()));
    _fullRepaint = true;
    update();
}

void TerminalView::_showHit() {
    if (_currentHit < 0 || _currentHit >= int(_hits.size()) || !_session)
        return;
    // The line may have left the scrollback since the last search pass; the view then stays where
    // it is.
    const int engineLine = _engineLine(_hits[std::size_t(_currentHit)].line);
    if (engineLine < 0)
        return;
    const int first = _firstShownLine();
    const int rows = _session->rows();
    // A hit already in view does not scroll it.
    if (engineLine < first || engineLine >= first + rows) {
        // Bring the hit to the middle of the view.
        const int top = std::max(0, engineLine - rows / 2);
        scrollLines(first - top);
    }
    _searchCount->setText(QString::number(_currentHit + 1) + QLatin1Char('/') +
                          QString::number(_hits.size()));
    _fullRepaint = true;
    update();
}

void TerminalView::findOlder() {
    if (_hits.empty())
        return;
    // Hits run from oldest to newest, so older means a lower index; from the first it wraps round
    // to the newest. findNewer does the opposite.
    _currentHit = _currentHit <= 0 ? int(_hits.size()) - 1 : _currentHit - 1;
    _showHit();
}

void TerminalView::findNewer() {
    if (_hits.empty())
        return;
    _currentHit = _currentHit + 1 >= int(_hits.size()) ? 0 : _currentHit + 1;
    _showHit();
}

bool TerminalView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _searchField && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            closeSearch();
            return true;
        }
        // Plain Enter goes to older hits, since the search starts at the newest. The key is
        // consumed either way.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (key->modifiers() & Qt::ShiftModifier)
                findNewer();
            else
                findOlder();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// --- Title -----------------------------------------------------------------------------------------------

QString TerminalView::sanitisedTitle(const QString& raw) {
    // Reduces a title to one line of visible text. Control characters, including tabs and
    // newlines, vanish without leaving a space, so "a\tb" becomes "ab".
    QString out;
    bool space = false;
    for (const char32_t c : raw.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Other_Format ||
            category == QChar::Other_Surrogate || category == QChar::Other_NotAssigned ||
            category == QChar::Separator_Line || category == QChar::Separator_Paragraph)
            continue;
        if (QChar::isSpace(c)) {
            // Only notes that a space is due. It is written before the next visible character, so
            // runs of spaces become one and none remains at either end.
            space = !out.isEmpty();
            continue;
        }
        if (space)
            out += QLatin1Char(' ');
        space = false;
        out += QString::fromUcs4(&c, 1);
        if (out.size() >= maxTitleLength)
            break;
    }
    // One step can add a space and a character of two UTF-16 units, so the text can pass the limit
    // before the loop stops.
    return out.left(maxTitleLength);
}

} // namespace brisklane
