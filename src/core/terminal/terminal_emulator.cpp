/*
 * Keeps the state of a terminal screen and changes it as output bytes arrive. feed() gives the
 * bytes to the parser together with this object, whose print, execute and dispatch methods then
 * edit the main or the alternate buffer around one shared cursor, pen, margin pair and set of
 * modes. Cells hold small ids into tables of looks and combined characters, so a compaction that
 * renumbers those tables has to visit both buffers and the scrollback. Whole-line fills may stay
 * pending during a feed and are written out before it returns. Shell marks stamp lines, and
 * command records find their lines again by stamp after scrolling. Answers, bells, the title flag
 * and damage gather until the owner takes or clears them.
 */
#include "terminal/terminal_emulator.h"

#include "terminal/char_width.h"
#include "terminal/terminal_limits.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <unordered_map>
#include <utility>

namespace brisklane {

namespace limits = terminal_limits;

namespace {

int clampInt(int value, int low, int high) {
    return value < low ? low : value > high ? high : value;
}

// DEC special graphics (ESC ( 0) for 0x5F-0x7E, as xterm shows them.
constexpr char32_t decGraphics[32] = {
    0x00A0, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1, 0x2424, 0x240B,
    0x2518, 0x2510, 0x250C, 0x2514, 0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C,
    0x2524, 0x2534, 0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,
};

// Shifts bind tighter than & and |, so each byte is a lead or continuation prefix joined with six
// bits or fewer of the code point. U+00E9 becomes C3 A9, and U+2500 becomes E2 94 80.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | c >> 6);
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | c >> 12);
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | c >> 18);
        out += char(0x80 | (c >> 12 & 0x3F));
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Removes control characters from a title (valid UTF-8 in, valid UTF-8 out) and cuts it at maxTitleBytes.
std::string sanitisedTitle(std::string_view raw) {
    std::string out;
    std::size_t i = 0;
    while (i < raw.size()) {
        const auto lead = static_cast<unsigned char>(raw[i]);
        // The length comes from the lead byte alone, which holds because the input is valid UTF-8:
        // a continuation byte is not expected here.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const std::string_view character = raw.substr(i, length);
        i += length;
        if (lead < 0x20 || lead == 0x7F)
            continue;
        // The C1 controls are two bytes in UTF-8, C2 80 to C2 9F, so the single-byte test above
        // does not catch them.
        if (lead == 0xC2 && character.size() == 2 && static_cast<unsigned char>(character[1]) < 0xA0)
            continue; // U+0080-U+009F
        // The size test is made for a whole character, so the cut never leaves half of one. It
        // stops instead of skipping, or a shorter character further on could still slip in after a
        // gap.
        if (out.size() + character.size() > limits::maxTitleBytes)
            break;
        out += character;
    }
    return out;
}

} // namespace

// Rotates the ring so that screen row 0 is lines[0] again. Code that uses iterators into `lines`
// as if they were rows must call this first. With five lines a to e stored as d e a b c and first
// == 2, the storage becomes a b c d e.
void TerminalEmulator::Buffer::linearise() {
    if (first != 0) {
        std::rotate(lines.begin(), lines.begin() + first, lines.end());
        first = 0;
    }
}

// Sizes are clamped before anything is allocated from them, so the buffers, the tab stops and the
// damage list agree on the same _cols and _rows.
TerminalEmulator::TerminalEmulator(int columns, int rows, int scrollbackLines)
    : _cols(clampInt(columns, limits::minColumns, limits::maxColumns))
    , _rows(clampInt(rows, limits::minRows, limits::maxRows))
    , _scrollback(clampInt(scrollbackLines, 0, limits::maxScrollbackLines)) {
    _bottom = _rows - 1;
    _fillBuffer(_main, _cols, _rows);
    _fillBuffer(_alt, _cols, _rows);
    // The vector must have its full size before _resetTabs, which writes by index up to _cols.
    _tabs.assign(std::size_t(_cols), false);
    _resetTabs(0);
    _damage.assign(std::size_t(_rows), 1);
}

TerminalEmulator::~TerminalEmulator() = default;

void TerminalEmulator::_fillBuffer(Buffer& buffer, int columns, int rows) {
    buffer.lines.assign(std::size_t(rows), TerminalLine{});
    for (TerminalLine& line : buffer.lines)
        line.cells.assign(std::size_t(columns), TerminalCell{});
    buffer.first = 0;
}

// Fills still pending are written before returning, because the const readers such as line() and
// text() look at the cells directly and would see stale contents behind cells[0].
void TerminalEmulator::feed(std::string_view bytes) {
    _parser.feed(bytes.data(), bytes.size(), *this);
    if (_fillsPending)
        _flushFills();
}

// Whole-line fills (erasing the screen, scrolling in a blank line, screen alignment) are recorded in the line
// and written once, when the line is next written or at the end of the feed, so that output repeating
// whole-screen sequences costs the screen's rows per sequence, not its cells. A line already holding the
// fill is left alone.
void TerminalEmulator::_fillLine(TerminalLine& line, TerminalCell cell) {
    line.wrapped = false;
    // A line with another cell count cannot take a pending fill, which needs cells[0] and storage
    // of the right width, so it is sized and written at once.
    if (line.cells.size() != std::size_t(_cols)) {
        line.cells.assign(std::size_t(_cols), cell);
        line.fill = lineUniform;
        _work.cellsFilled += std::uint64_t(_cols);
        _writtenSinceCompaction += std::uint64_t(_cols);
        return;
    }
    if (line.fill == lineUniform && line.cells[0] == cell)
        return;
    // While a fill is pending, cells[0] alone holds the new value and the other cells are out of
    // date. Filling the same line again before it is written costs just this one assignment.
    line.cells[0] = cell;
    line.fill = lineFillPending;
    _fillsPending = true;
}

// Makes a line ready for single-cell writes: a pending fill is spread from cells[0] over the rest,
// and the fill state is dropped because the caller is about to make the line uneven.
void TerminalEmulator::_touch(TerminalLine& line) {
    if (line.fill == lineFillPending) {
        std::fill(line.cells.begin() + 1, line.cells.end(), line.cells[0]);
        _work.cellsFilled += line.cells.size();
        _writtenSinceCompaction += line.cells.size();
    }
    line.fill = 0;
}

// Goes over both buffers, not just the shown one, since a screen switch in the middle of a feed
// can leave fills pending on the hidden one.
void TerminalEmulator::_flushFills() {
    for (Buffer* buffer : {&_main, &_alt}) {
        for (TerminalLine& line : buffer->lines) {
            if (line.fill == lineFillPending) {
                _touch(line);
                // _touch cleared the state for a writer, but nothing is written here: the line
                // still holds one value throughout, and saying so lets an equal later fill be
                // skipped.
                line.fill = lineUniform;
            }
        }
    }
    _fillsPending = false;
}

const TerminalLine& TerminalEmulator::screenLine(int row) const {
    return _buffer().row(clampInt(row, 0, _rows - 1));
}

// One index runs over the scrollback and then the screen. With 100 scrollback lines, index 99 is
// the newest of them and index 100 is screen row 0; an index past the end gives the last row.
const TerminalLine& TerminalEmulator::line(int index) const {
    const int scrollback = scrollbackSize();
    if (index < scrollback)
        return _scrollback.line(std::max(0, index));
    return screenLine(index - scrollback);
}

// Gives the characters to show for a cell: none for the right half of a wide character, the stored
// cluster when ch is a cluster id, else ch itself. The view points into the cell or the cluster
// table, so use it before either changes.
std::u32string_view TerminalEmulator::codePoints(const TerminalCell& cell) const {
    if (cell.width == 0)
        return {};
    if (cell.isCluster)
        return _clusters[std::uint16_t(cell.ch)];
    return {&cell.ch, 1};
}

// Reading the flag resets it, so a change is reported once however many titles arrived in between.
bool TerminalEmulator::takeTitleChanged() {
    return std::exchange(_titleChanged, false);
}

int TerminalEmulator::takeBells() {
    return std::exchange(_bells, 0);
}

// Hands over the gathered replies and leaves the buffer empty, which also makes room again under
// the limit that _answer checks.
std::string TerminalEmulator::takeAnswers() {
    return std::exchange(_answers, std::string());
}

void TerminalEmulator::clearDamage() {
    std::fill(_damage.begin(), _damage.end(), 0);
    _anyDamage = false;
}

void TerminalEmulator::_damageAll() {
    std::fill(_damage.begin(), _damage.end(), 1);
    _anyDamage = true;
}

// --- Attributes
// ---------------------------------------------------------------------------------------------

std::uint16_t TerminalEmulator::_internAttributes(const TerminalAttributes& attributes) {
    // A small direct-mapped cache in front of the table: output that changes colour for every character
    // cycles through a few looks.
    const std::size_t slot = TerminalAttributesHash::topBits(attributes, recentAttributesBits);
    // A reference into the cache stays good through the compaction below, which refills the
    // entries but does not move them. The entry is then written last, so it holds an id from after
    // any renumbering.
    RecentAttributes& recent = _recentAttributes[slot];
    if (recent.valid && recent.attributes == attributes)
        return recent.id;
    // Interning fails when the table is full. Compaction may drop looks that no cell uses any
    // more, and the second attempt then finds room.
    std::optional<std::uint16_t> id = _attributes.intern(attributes);
    if (!id && _compactTables())
        id = _attributes.intern(attributes);
    if (!id) {
        // The table is full of looks still in use: the same attributes without their colours stand in (so
        // that inverse video and the like still show), or the default look. Remembered like a stored look,
        // so the next cell of this look costs no more than a lookup.
        TerminalAttributes plain;
        plain.flags = attributes.flags;
        id = _attributes.find(plain).value_or(0);
    }
    recent = RecentAttributes{attributes, *id, true};
    return *id;
}

std::optional<std::uint16_t> TerminalEmulator::_internCluster(const std::u32string& cluster) {
    if (const auto id = _clusters.intern(cluster))
        return id;
    if (!_compactTables())
        return std::nullopt;
    return _clusters.intern(cluster);
}

// Drops unused looks and clusters from the tables and renumbers the ids in the cells. Returns
// false without doing anything when too few cells were written since the last run. Ids read before
// a successful call are no longer valid after it, but lines and cells stay where they are.
bool TerminalEmulator::_compactTables() {
    // Spreads the cost: a run that visited 50,000 cells sets the threshold to 50,000, so the next
    // one waits until that many cells have been written. A table that stays full therefore does
    // not cause a scan for each new look.
    if (_writtenSinceCompaction < _compactionDue)
        return false;
    // Pending lines have stale cells behind cells[0]. Left as they are, those cells would keep
    // dead looks marked as used.
    _flushFills();
    std::uint64_t visited = 0;
    std::vector<bool> usedAttributes(_attributes.size(), false);
    std::vector<bool> usedClusters(_clusters.size(), false);
    auto mark = [&](const TerminalLine& line) {
        visited += line.cells.size();
        for (const TerminalCell& cell : line.cells) {
            // An id beyond the table counts as entry 0, the same entry that the renumbering below
            // gives it.
            usedAttributes[cell.attributes < usedAttributes.size() ? cell.attributes : 0] = true;
            if (cell.isCluster && cell.ch < usedClusters.size())
                usedClusters[cell.ch] = true;
        }
    };
    for (const TerminalLine& line : _main.lines)
        mark(line);
    for (const TerminalLine& line : _alt.lines)
        mark(line);
    for (int i = 0; i < _scrollback.size(); ++i)
        mark(_scrollback.line(i));
    // The results map old ids to new ones, indexed by the old id. Both marking passes must be
    // complete before this, since entries left unmarked may be given away.
    const std::vector<std::uint16_t> attributeIds = _attributes.compact(usedAttributes);
    const std::vector<std::uint16_t> clusterIds = _clusters.compact(usedClusters);
    auto remap = [&](TerminalLine& line) {
        for (TerminalCell& cell : line.cells) {
            cell.attributes = cell.attributes < attributeIds.size() ? attributeIds[cell.attributes] : 0;
            if (cell.isCluster)
                cell.ch = cell.ch < clusterIds.size() ? clusterIds[cell.ch] : 0;
        }
    };
    for (TerminalLine& line : _main.lines)
        remap(line);
    for (TerminalLine& line : _alt.lines)
        remap(line);
    for (int i = 0; i < _scrollback.size(); ++i)
        remap(_scrollback.line(i));
    // The look cache, the pen id and the erase id hold numbers from before the renumbering, so
    // they are dropped here and looked up again on next use.
    _recentAttributes.fill(RecentAttributes{});
    _penValid = false;
    _eraseValid = false;
    _writtenSinceCompaction = 0;
    // Set to the number of cells just visited, so the wait before the next run grows with the size
    // of the scrollback.
    _compactionDue = visited;
    _work.cellsCompacted += 2 * visited; // marked, then renumbered
    ++_work.compactions;
    return true;
}

// Looks up the pen's id when a cell needs it, so a colour change followed by another one before
// any text stores nothing in the table.
std::uint16_t TerminalEmulator::_penId() {
    if (!_penValid) {
        // Marked valid after interning: a compaction on the way invalidates the id it had, not this one.
        _penAttrId = _internAttributes(_pen);
        _penValid = true;
    }
    return _penAttrId;
}

// The blank that erasing and scrolling put in. Its id is cached for as long as the background
// stays the same. The call may intern a look and so renumber the table: take it before reading
// other ids that you mean to keep.
TerminalCell TerminalEmulator::_blank() {
    // Erased cells take the current background only (as xterm does).
    if (!_eraseValid || _eraseBackground != _pen.background) {
        TerminalAttributes erase;
        erase.background = _pen.background;
        _eraseAttrId = _internAttributes(erase);
        _eraseBackground = _pen.background;
        // Set after interning, because a compaction inside that call clears this flag for the old
        // id.
        _eraseValid = true;
    }
    return TerminalCell{U' ', _eraseAttrId, 1, 0};
}

// --- Printing
// -----------------------------------------------------------------------------------------------

void TerminalEmulator::_wrapIfPending() {
    // Writing the last column leaves the cursor on it with the wrap still owed, and the wrap
    // happens when the next character comes. A full line followed by CR LF therefore gives no
    // empty line in between.
    if (!_pendingWrap)
        return;
    _pendingWrap = false;
    if (!_modes.autowrap)
        return;
    // Marked before the line feed, which may scroll this very line away. text() later reads the
    // flag to join the two rows without a newline.
    _line(_row).wrapped = true;
    _col = 0;
    _lineFeed();
}

// Before cells [from, to) of `line` are overwritten: a wide character of which only one half is overwritten
// loses its other half too.
void TerminalEmulator::_clearWideNeighbours(TerminalLine& line, int from, int to) {
    // With a wide character in columns 4 and 5, a write starting at 5 blanks column 4, and a write
    // to [3, 5) blanks column 5. The blanks keep the look of the old cell. Call this before the
    // overwrite, since it reads the old widths.
    TerminalCell* cells = line.cells.data();
    if (from > 0 && cells[from].width == 0) {
        cells[from - 1].ch = U' ';
        cells[from - 1].width = 1;
        cells[from - 1].isCluster = 0;
    }
    if (to < _cols && cells[to].width == 0) {
        cells[to].ch = U' ';
        cells[to].width = 1;
        cells[to].isCluster = 0;
    }
}

// After cells moved within a line: no half of a wide character stays without its other half.
void TerminalEmulator::_repairWide(TerminalLine& line) {
    const int size = int(line.cells.size());
    for (int i = 0; i < size; ++i) {
        TerminalCell& cell = line.cells[std::size_t(i)];
        // A left half needs a cell of width 0 after it, and a right half needs a cell of width 2
        // before it. Whichever misses its partner becomes a space of width 1 and keeps its look.
        const bool orphanLeft =
            cell.width == 2 && (i + 1 >= size || line.cells[std::size_t(i + 1)].width != 0);
        const bool orphanRight = cell.width == 0 && (i == 0 || line.cells[std::size_t(i - 1)].width != 2);
        if (orphanLeft || orphanRight) {
            cell.ch = U' ';
            cell.width = 1;
            cell.isCluster = 0;
        }
    }
}

// Takes runs of printable ASCII, which need no width lookup. When the active set, G1 after SO and
// G0 after SI, is the graphics one, each byte goes through print() to be mapped first.
void TerminalEmulator::printAscii(const char* text, std::size_t length) {
    if (_shifted ? _g1Graphics : _g0Graphics) {
        for (std::size_t i = 0; i < length; ++i)
            print(char32_t(static_cast<unsigned char>(text[i])));
        return;
    }
    _writeAscii(text, length);
}

// Writes a run in pieces of at most one row. Each round wraps if a wrap is owed, writes what fits
// and moves the cursor; reaching the right edge leaves the wrap owed for the next round or the
// next call.
void TerminalEmulator::_writeAscii(const char* text, std::size_t length) {
    while (length > 0) {
        _wrapIfPending();
        TerminalLine& line = _line(_row);
        std::size_t room = std::size_t(_cols - _col);
        // With 80 columns, the cursor at 78 and "abcd" to print, room is 2 and the run becomes
        // "ad". The shortened run is exactly as long as the room, so the nested call does not come
        // back here.
        if (!_modes.autowrap && length > room) {
            // Without autowrap the last column takes every character that does not fit: only the last stays.
            std::string fitting(text, room - 1);
            fitting += text[length - 1];
            _writeAscii(fitting.data(), fitting.size());
            return;
        }
        const std::size_t take = std::min(length, room);
        // Insert mode first shifts the rest of the row right by the length of this piece, and the
        // cells opened up are then overwritten below.
        if (_modes.insert)
            _insertCharacters(int(take));
        _clearWideNeighbours(line, _col, _col + int(take));
        // Taken after wrapping and inserting: their blanks may intern a look, which may renumber the table.
        const std::uint16_t attributes = _penId();
        TerminalCell* cells = line.cells.data() + _col;
        for (std::size_t i = 0; i < take; ++i)
            cells[i] = TerminalCell{char32_t(static_cast<unsigned char>(text[i])), attributes, 1, 0};
        _writtenSinceCompaction += take;
        _lastPrinted = char32_t(static_cast<unsigned char>(text[take - 1]));
        _damageRow(_row);
        _col += int(take);
        text += take;
        length -= take;
        if (_col >= _cols) {
            // The cursor never rests beyond the last column; the flag tells a just-filled last
            // column from a cursor that was moved there.
            _col = _cols - 1;
            _pendingWrap = true;
        }
    }
}

// Sorts one character by its needs: the graphics mapping first, then ASCII to the run writer,
// zero-width characters to the previous cell, and the rest to _printWide.
void TerminalEmulator::print(char32_t codePoint) {
    // The table starts at 0x5F, so 'q' (0x71) takes entry 18 and 0x7E takes the last one, 31.
    if (codePoint >= 0x5F && codePoint <= 0x7E && (_shifted ? _g1Graphics : _g0Graphics))
        codePoint = decGraphics[codePoint - 0x5F];
    if (codePoint < 0x80) {
        const char byte = char(codePoint);
        _writeAscii(&byte, 1);
        return;
    }
    const int width = charWidth(codePoint);
    if (width == 0) {
        _combine(codePoint);
        return;
    }
    _printWide(codePoint, width);
}

// Writes one character outside ASCII, of width 1 or 2. A character of width 2 takes two cells: the
// first holds the code point and the second has width 0 and no character of its own.
void TerminalEmulator::_printWide(char32_t codePoint, int width) {
    _wrapIfPending();
    // With 80 columns and the cursor at 79, a character of width 2 does not fit. With autowrap
    // column 79 is blanked and the character starts the next row; without it the character goes to
    // columns 78 and 79.
    if (_col + width > _cols) {
        // A wide character never splits at the margin: it goes to the next line (or, without autowrap, into
        // the last two columns).
        if (_modes.autowrap) {
            TerminalLine& line = _line(_row);
            _clearWideNeighbours(line, _col, _cols);
            for (int c = _col; c < _cols; ++c)
                line.cells[std::size_t(c)] = _blank();
            // The row counts as wrapped although its end was blanked, so text() still joins it to
            // the next one.
            line.wrapped = true;
            _damageRow(_row);
            _col = 0;
            _lineFeed();
        } else {
            _col = _cols - width;
        }
    }
    if (_modes.insert)
        _insertCharacters(width);
    const std::uint16_t attributes = _penId();
    // The line is fetched here and not earlier, because wrapping may have changed the row or moved
    // the ring.
    TerminalLine& line = _line(_row);
    _clearWideNeighbours(line, _col, _col + width);
    line.cells[std::size_t(_col)] = TerminalCell{codePoint, attributes, std::uint8_t(width), 0};
    _writtenSinceCompaction += std::uint64_t(width);
    // The right half carries the same look, so that the background covers both columns.
    if (width == 2)
        line.cells[std::size_t(_col + 1)] = TerminalCell{0, attributes, 0, 0};
    _lastPrinted = codePoint;
    _damageRow(_row);
    _col += width;
    if (_col >= _cols) {
        _col = _cols - 1;
        _pendingWrap = true;
    }
}

// Joins a zero-width character to the one before it. The cell then holds the id of a cluster, base
// character first, in place of a code point. A mark that finds no cell, exceeds the limit or gets
// no table entry is dropped, and the base stays as it was.
void TerminalEmulator::_combine(char32_t codePoint) {
    // The mark belongs to the character just written: the cell before the cursor, or the cursor's own cell
    // when the last column was written.
    int column = _pendingWrap ? _col : _col - 1;
    if (column < 0)
        return; // nothing to attach to
    TerminalLine& line = _line(_row);
    if (line.cells[std::size_t(column)].width == 0 && column > 0)
        --column; // right half of a wide character
    TerminalCell& cell = line.cells[std::size_t(column)];
    if (cell.width == 0)
        return;
    // A copy, not the view: interning may compact the cluster table that the view can point into.
    std::u32string cluster(codePoints(cell));
    // The size counts the base too, so a cell that already has the base and maxCombiningMarks
    // marks takes no more.
    if (cluster.size() > std::size_t(limits::maxCombiningMarks))
        return;
    cluster += codePoint;
    const auto id = _internCluster(cluster);
    if (!id)
        return;
    TerminalCell& target = _line(_row).cells[std::size_t(column)]; // compaction keeps lines in place
    target.ch = *id;
    target.isCluster = 1;
    _damageRow(_row);
}

// Prints the last character again. It holds the character after any graphics mapping, so this goes
// straight to the writers and does not map twice. A combining mark does not update it, so the base
// is repeated without its marks.
void TerminalEmulator::_repeat(int count) {
    if (_lastPrinted == 0)
        return;
    // Without this cap a single short sequence with a huge count could ask for any amount of
    // printing.
    count = std::min(count, _cols); // bounded by one line's worth
    const char32_t c = _lastPrinted;
    if (c < 0x80) {
        const std::string run(static_cast<std::size_t>(count), static_cast<char>(c));
        _writeAscii(run.data(), run.size());
        return;
    }
    const int width = charWidth(c);
    for (int i = 0; i < count && width > 0; ++i)
        _printWide(c, width);
}

// --- Controls
// -----------------------------------------------------------------------------------------------

void TerminalEmulator::execute(char32_t control) {
    switch (control) {
    case 0x07: // BEL
        ++_bells;
        break;
    case 0x08: // BS
        // An owed wrap is cancelled and the cursor still moves: from column 79 of 80 with the wrap
        // owed, it goes to 78.
        if (_pendingWrap)
            _pendingWrap = false;
        if (_col > 0)
            --_col;
        break;
    case 0x09: // HT
        _tab(1);
        break;
    case 0x0A: // LF
    case 0x0B: // VT
    case 0x0C: // FF
        _pendingWrap = false;
        _lineFeed();
        // The column returns to 0 in new-line mode only. Otherwise LF moves straight down and the
        // sender adds its own CR.
        if (_modes.newLine)
            _col = 0;
        break;
    case 0x0D: // CR
        _pendingWrap = false;
        _col = 0;
        break;
    case 0x0E: // SO
        _shifted = true;
        break;
    case 0x0F: // SI
        _shifted = false;
        break;
    case 0x84: // IND
        _pendingWrap = false;
        _lineFeed();
        break;
    case 0x85: // NEL
        _pendingWrap = false;
        _col = 0;
        _lineFeed();
        break;
    case 0x88: // HTS
        // Sets a stop at the cursor. The vector has one entry per column, so _col must lie below
        // _cols.
        _tabs[std::size_t(_col)] = true;
        break;
    case 0x8D: // RI
        _pendingWrap = false;
        _reverseIndex();
        break;
    default:
        break; // ENQ and the rest: nothing, and no answer
    }
}

// Handles escape sequences other than CSI and OSC. Intermediates are looked at first, because the
// same final byte means something else with one: ESC 8 restores the cursor, while ESC # 8 fills
// the screen.
void TerminalEmulator::escDispatch(const TerminalParser::Sequence& seq) {
    const char intermediate = seq.intermediate();
    if (intermediate == '(' || intermediate == ')') {
        // A final of '0' selects graphics for that set, and any other one puts it back to plain
        // characters. The choice shows in printing once SO or SI has made the set active.
        const bool graphics = seq.final == '0';
        (intermediate == '(' ? _g0Graphics : _g1Graphics) = graphics;
        return;
    }
    if (intermediate == '#') {
        if (seq.final == '8') { // DECALN: fill the screen with E
            // The margins go back to the full screen as part of this command. The fill uses look
            // 0, the default one, and leaves shell marks on the lines, since it does not go
            // through _clearLine.
            _top = 0;
            _bottom = _rows - 1;
            for (int r = 0; r < _rows; ++r)
                _fillLine(_buffer().row(r), TerminalCell{U'E', 0, 1, 0});
            _moveTo(0, 0);
            _damageAll();
        }
        return;
    }
    if (intermediate != 0)
        return;
    switch (seq.final) {
    case '7':
        _saveCursor();
        break;
    case '8':
        _restoreCursor();
        break;
    case 'D':
        execute(0x84);
        break;
    case 'E':
        execute(0x85);
        break;
    case 'H':
        execute(0x88);
        break;
    case 'M':
        execute(0x8D);
        break;
    case 'c':
        _fullReset();
        break;
    case '=':
        _modes.keypadApplication = true;
        break;
    case '>':
        _modes.keypadApplication = false;
        break;
    default:
        break;
    }
}

// Splits "command;data" at the first semicolon; later ones belong to the data, so a title may
// contain them. A string without a semicolon is ignored.
void TerminalEmulator::oscDispatch(std::string_view data) {
    const std::size_t semicolon = data.find(';');
    if (semicolon == std::string_view::npos)
        return;
    const std::string_view command = data.substr(0, semicolon);
    if (command == "133") {
        _shellMark(data.substr(semicolon + 1));
        return;
    }
    if (command == "7") {
        _workingDirectoryReport(data.substr(semicolon + 1));
        return;
    }
    if (command != "0" && command != "2")
        return; // colours, clipboard, fonts, links...: neither applied nor answered
    std::string title = sanitisedTitle(data.substr(semicolon + 1));
    // Compared after cleaning and cutting, so a shell that sends the same title with each prompt
    // does not report a change each time.
    if (title != _title) {
        _title = std::move(title);
        _titleChanged = true;
    }
}

// An answer is added whole or not at all, since the program reading it could not make sense of a
// cut sequence. The limit keeps repeated requests from growing the buffer while nobody takes the
// answers.
void TerminalEmulator::_answer(std::string_view bytes) {
    if (_answers.size() + bytes.size() <= limits::maxPendingAnswerBytes)
        _answers += bytes;
}

void TerminalEmulator::_deviceStatus(const TerminalParser::Sequence& seq) {
    const int request = seq.param(0, 0);
    if (seq.privateMarker == 0 && request == 5) {
        _answer("\x1B[0n");
        return;
    }
    if (request != 6 || (seq.privateMarker != 0 && seq.privateMarker != '?'))
        return;
    // Under origin mode the row is counted from the top margin, as cursor addressing does. With
    // _top 4, _row 6 and _col 9 the reply says 3;10, as both numbers are 1-based on the wire.
    const int row = _modes.origin ? _row - _top : _row;
    // Even two ints of eleven characters each make 27 characters in all, so the text fits and n is
    // its true length.
    char buffer[32];
    const int n = std::snprintf(buffer, sizeof buffer, "\x1B[%s%d;%dR", seq.privateMarker == '?' ? "?" : "",
                                row + 1, _col + 1);
    _answer(std::string_view(buffer, std::size_t(n)));
}

// Routes a CSI sequence in the order intermediate, private marker, final. Each of the earlier
// groups returns, so a marked sequence cannot fall through to the plain command with the same
// final byte.
void TerminalEmulator::csiDispatch(const TerminalParser::Sequence& seq) {
    const char intermediate = seq.intermediate();
    if (intermediate != 0) {
        if (intermediate == '!' && seq.final == 'p' && seq.privateMarker == 0) {
            _softReset();
        } else if (intermediate == ' ' && seq.final == 'q' && seq.privateMarker == 0) { // DECSCUSR
            const int style = seq.param(0, 0);
            // Style 0 and the odd styles blink. 0 to 2 are a block, 3 and 4 an underline, 5 and 6
            // a bar: 3 gives a blinking underline and 6 a steady bar. Larger values change
            // nothing.
            if (style <= 6) {
                _modes.cursorBlink = style == 0 || style % 2 == 1;
                _modes.cursorShape = style <= 2   ? TerminalModes::CursorShape::block
                                     : style <= 4 ? TerminalModes::CursorShape::underline
                                                  : TerminalModes::CursorShape::bar;
            }
        }
        return; // DECRQM, DECRQSS and the rest: no answer
    }
    if (seq.privateMarker == '?') {
        // One sequence may list several modes. They are applied from left to right, so a later one
        // acts on the state left by an earlier one.
        if (seq.final == 'h' || seq.final == 'l') {
            for (int i = 0; i < seq.count; ++i)
                _setPrivateMode(seq.values[i], seq.final == 'h');
        } else if (seq.final == 'n') {
            _deviceStatus(seq);
        } else if (seq.final == 'J') {
            _eraseInDisplay(seq.param(0, 0));
        } else if (seq.final == 'K') {
            _eraseInLine(seq.param(0, 0));
        }
        return;
    }
    if (seq.privateMarker == '>') {
        if (seq.final == 'c' && seq.param(0, 0) == 0)
            _answer("\x1B[>1;10;0c"); // DA2: a VT220, firmware 10
        return;                       // XTVERSION, modifier keys and the rest: nothing
    }
    if (seq.privateMarker != 0)
        return;

    // The count for most commands below, 1 when it is not given. Commands that need another
    // default read the parameter themselves.
    const int n = seq.param(0, 1);
    switch (seq.final) {
    case '@':
        _insertCharacters(n);
        break;
    case 'A':
        // From inside or below the scroll region the cursor stops at the top margin; from above
        // it, at row 0. With _top 5, moving up 10 from row 7 ends at 5, and from row 3 at 0. The
        // downward moves mirror this.
        _moveTo(std::max(_row >= _top ? _top : 0, _row - n), _col);
        break;
    case 'B':
    case 'e':
        _moveTo(std::min(_row <= _bottom ? _bottom : _rows - 1, _row + n), _col);
        break;
    case 'C':
    case 'a':
        _moveTo(_row, _col + n);
        break;
    case 'D':
        _moveTo(_row, _col - n);
        break;
    case 'E':
        _moveTo(std::min(_row <= _bottom ? _bottom : _rows - 1, _row + n), 0);
        break;
    case 'F':
        _moveTo(std::max(_row >= _top ? _top : 0, _row - n), 0);
        break;
    case 'G':
    case '`':
        // Columns and rows are 1-based in the sequence and 0-based in the fields, hence the minus
        // one here and in the addressing commands below.
        _moveTo(_row, n - 1);
        break;
    case 'H':
    case 'f':
        _moveToAddressed(seq.param(0, 1) - 1, seq.param(1, 1) - 1);
        break;
    case 'I':
        _tab(n);
        break;
    case 'J':
        _eraseInDisplay(seq.param(0, 0));
        break;
    case 'K':
        _eraseInLine(seq.param(0, 0));
        break;
    case 'L':
        _insertLines(n);
        break;
    case 'M':
        _deleteLines(n);
        break;
    case 'P':
        _deleteCharacters(n);
        break;
    case 'S':
        _pendingWrap = false;
        _scrollUp(n);
        break;
    case 'T':
        if (seq.count <= 1) { // with more parameters it is xterm's mouse highlight tracking
            _pendingWrap = false;
            _scrollDown(n);
        }
        break;
    case 'X':
        _pendingWrap = false;
        // Erases in place without shifting the rest of the row. The end is capped at _cols, and
        // neither the cursor nor the cells after the range move.
        _eraseCells(_row, _col, std::min(_cols, _col + n));
        break;
    case 'Z':
        _backTab(n);
        break;
    case 'b':
        _repeat(n);
        break;
    case 'c':
        if (seq.param(0, 0) == 0)
            _answer("\x1B[?1;2c"); // DA1: a VT100 with advanced video
        break;
    case 'd':
        _moveToAddressed(n - 1, _col);
        break;
    case 'g':
        // 0 removes the stop at the cursor and 3 removes the stops in all columns; other values do
        // nothing.
        if (seq.param(0, 0) == 0)
            _tabs[std::size_t(_col)] = false;
        else if (seq.param(0, 0) == 3)
            std::fill(_tabs.begin(), _tabs.end(), false);
        break;
    case 'h':
    case 'l':
        _setMode(seq, seq.final == 'h');
        break;
    case 'm':
        _setGraphicsRendition(seq);
        break;
    case 'n':
        _deviceStatus(seq);
        break;
    case 'r': { // DECSTBM
        const int top = seq.param(0, 1) - 1;
        const int bottom = std::min(seq.param(1, _rows), _rows) - 1;
        // A region needs at least two rows, else the request is ignored and the old margins stay.
        // The margins are set before the cursor goes home, because in origin mode home is the new
        // top margin.
        if (top < bottom) {
            _top = top;
            _bottom = bottom;
            _moveToAddressed(0, 0);
        }
        break;
    }
    case 's':
        _saveCursor();
        break;
    case 'u':
        _restoreCursor();
        break;
    default:
        break; // window operations (t), DECRQM and the rest: ignored, never answered
    }
}

// --- Modes
// --------------------------------------------------------------------------------------------------

void TerminalEmulator::_setMode(const TerminalParser::Sequence& seq, bool on) {
    for (int i = 0; i < seq.count; ++i) {
        if (seq.values[i] == 4)
            _modes.insert = on;
        else if (seq.values[i] == 20)
            _modes.newLine = on;
    }
}

void TerminalEmulator::_setPrivateMode(int mode, bool on) {
    using Tracking = TerminalModes::MouseTracking;
    using Encoding = TerminalModes::MouseEncoding;
    // The tracking modes share one field. Turning one on replaces the current one, and turning one
    // off counts only if it is the current one: after 1000 on, 1003 on, 1000 off, anyMotion stays
    // in force. The encodings below work the same way.
    auto tracking = [&](Tracking value) {
        if (on)
            _modes.mouseTracking = value;
        else if (_modes.mouseTracking == value)
            _modes.mouseTracking = Tracking::none;
    };
    auto encoding = [&](Encoding value) {
        if (on)
            _modes.mouseEncoding = value;
        else if (_modes.mouseEncoding == value)
            _modes.mouseEncoding = Encoding::normal;
    };
    switch (mode) {
    case 1:
        _modes.cursorKeysApplication = on;
        break;
    case 5:
        // The cells do not change but their appearance does, so the whole screen is marked, and
        // only when the mode really flips.
        if (_modes.reverseVideo != on)
            _damageAll();
        _modes.reverseVideo = on;
        break;
    case 6:
        _modes.origin = on;
        // Home depends on the mode just set: the top margin when it is on, row 0 when it is off.
        _moveToAddressed(0, 0);
        break;
    case 7:
        _modes.autowrap = on;
        // A wrap owed from before must not take place once wrapping is off.
        if (!on)
            _pendingWrap = false;
        break;
    case 9:
        tracking(Tracking::press);
        break;
    case 12:
        _modes.cursorBlink = on;
        break;
    case 25:
        _modes.cursorVisible = on;
        break;
    case 47:
        _switchScreen(on, false);
        break;
    case 66:
        _modes.keypadApplication = on;
        break;
    case 1000:
        tracking(Tracking::pressRelease);
        break;
    case 1002:
        tracking(Tracking::buttonMotion);
        break;
    case 1003:
        tracking(Tracking::anyMotion);
        break;
    case 1004:
        _modes.focusEvents = on;
        break;
    case 1005:
        encoding(Encoding::utf8);
        break;
    case 1006:
        encoding(Encoding::sgr);
        break;
    case 1015:
        encoding(Encoding::urxvt);
        break;
    case 1047:
        if (on) {
            _switchScreen(true, false);
        } else {
            // Erased before the switch, because _eraseInDisplay works on the buffer that is shown
            // at the time.
            if (_modes.alternateScreen)
                _eraseInDisplay(2);
            _switchScreen(false, false);
        }
        break;
    case 1048:
        if (on)
            _saveCursor();
        else
            _restoreCursor();
        break;
    case 1049:
        if (on) {
            // Already on the alternate screen: it stays as it is (as xterm keeps it).
            if (!_modes.alternateScreen) {
                // _saveCursor picks its slot by the screen shown, so the save must come before the
                // switch and the restore after it. In the other order the main screen's cursor
                // would be kept in, or read from, the alternate slot.
                _saveCursor();
                _switchScreen(true, true);
            }
        } else if (_modes.alternateScreen) {
            _switchScreen(false, false);
            _restoreCursor();
        }
        break;
    case 2004:
        _modes.bracketedPaste = on;
        break;
    default:
        break;
    }
}

// Changes which buffer is shown. The cursor, pen and margins are shared by both screens and stay
// as they are; callers that want the cursor kept apart save and restore it around this call.
void TerminalEmulator::_switchScreen(bool alternate, bool clear) {
    if (alternate == _modes.alternateScreen) {
        if (alternate && clear)
            _eraseInDisplay(2);
        return;
    }
    _modes.alternateScreen = alternate;
    if (alternate && clear) {
        const TerminalCell blank = _blank();
        // Clears through _clearLine, so each line may be just a pending fill. The blank carries
        // the pen's current background.
        for (TerminalLine& line : _alt.lines)
            _clearLine(line, blank);
    }
    _pendingWrap = false;
    _damageAll();
}

// Each screen has a slot of its own, and a second save on the same screen overwrites the first.
// The wrap state, origin mode, autowrap, pen and character sets are kept along with the position.
void TerminalEmulator::_saveCursor() {
    SavedCursor& saved = _modes.alternateScreen ? _savedAlt : _savedMain;
    saved = SavedCursor{_row, _col,        _pendingWrap, _modes.origin, _modes.autowrap,
                        _pen, _g0Graphics, _g1Graphics,  _shifted};
}

void TerminalEmulator::_restoreCursor() {
    const SavedCursor& saved = _modes.alternateScreen ? _savedAlt : _savedMain;
    // Clamped because the screen may have become smaller since the save.
    _row = clampInt(saved.row, 0, _rows - 1);
    _col = clampInt(saved.column, 0, _cols - 1);
    // An owed wrap makes sense on the last column only. Saved at column 79 of 80 and restored on a
    // screen 100 wide, it is dropped.
    _pendingWrap = saved.pendingWrap && _col == _cols - 1;
    _modes.origin = saved.origin;
    _modes.autowrap = saved.autowrap;
    _pen = saved.pen;
    _penChanged();
    _g0Graphics = saved.g0Graphics;
    _g1Graphics = saved.g1Graphics;
    _shifted = saved.shifted;
}

// Puts modes, margins, pen, character sets and saved cursors back to their defaults, but leaves
// the text, the cursor position and the tab stops alone.
void TerminalEmulator::_softReset() {
    _modes.insert = false;
    _modes.origin = false;
    _modes.autowrap = true;
    _modes.cursorVisible = true;
    _modes.cursorKeysApplication = false;
    _modes.keypadApplication = false;
    _top = 0;
    _bottom = _rows - 1;
    _pen = TerminalAttributes{};
    _penChanged();
    _g0Graphics = _g1Graphics = _shifted = false;
    _savedMain = SavedCursor{};
    _savedAlt = SavedCursor{};
    _pendingWrap = false;
}

// Resets the state and clears both screens. The scrollback and the title are kept. The pen is
// reset before _blank() is called, so the cleared cells get the default background and not the
// last one in use.
void TerminalEmulator::_fullReset() {
    if (_modes.alternateScreen)
        _switchScreen(false, false);
    _softReset();
    _modes = TerminalModes{};
    _resetTabs(0);
    _pen = TerminalAttributes{};
    _penChanged();
    const TerminalCell blank = _blank();
    for (TerminalLine& line : _main.lines)
        _clearLine(line, blank);
    for (TerminalLine& line : _alt.lines)
        _clearLine(line, blank);
    _row = _col = 0;
    _lastPrinted = 0;
    _damageAll();
}

// Puts stops at 8, 16, 24 and so on from the given column; column 0 gets none. Resizing passes the
// old width, so stops that a program set in the existing columns survive.
void TerminalEmulator::_resetTabs(int from) {
    for (int c = from; c < _cols; ++c)
        _tabs[std::size_t(c)] = c % 8 == 0 && c > 0;
}

// --- SGR
// ----------------------------------------------------------------------------------------------------

void TerminalEmulator::_setGraphicsRendition(const TerminalParser::Sequence& seq) {
    using A = TerminalAttributes;
    // A sequence without parameters means the same as a single 0.
    if (seq.count == 0) {
        _pen = TerminalAttributes{};
        _penChanged();
        return;
    }
    // An extended colour (38, 48, 58): "5;n" / "2;r;g;b" after ';', or ":5:n" / ":2:[cs]:r:g:b" as
    // sub-parameters.
    auto extendedColor = [&](int& i) -> std::optional<TerminalColor> {
        // The lambda moves i to the last value it used, and the loop's ++i then lands on the next
        // code. For "38;5;196;1" it returns index 196 with i at 2, and the next round reads 1 as
        // bold.
        const int start = i;
        if (seq.isSubParameter(start + 1)) {
            int end = start + 1;
            while (end < seq.count && seq.isSubParameter(end))
                ++end;
            // The whole run of sub-parameters is consumed whether or not it makes a colour, so a
            // malformed one does not disturb the codes after it.
            i = end - 1;
            const int kind = seq.values[start + 1];
            const int subs = end - (start + 1);
            if (kind == 5 && subs >= 2)
                return TerminalColor::indexed(std::min(int(seq.values[start + 2]), 255));
            if (kind == 2 && subs >= 4) {
                // For 38:2::10:20:30 there are five sub-parameters and red is the third after the
                // code; for 38:2:10:20:30 there are four and it is the second.
                const int first = subs >= 5 ? start + 3 : start + 2; // with or without a colour space id
                return TerminalColor::rgb(std::min(int(seq.values[first]), 255),
                                          std::min(int(seq.values[first + 1]), 255),
                                          std::min(int(seq.values[first + 2]), 255));
            }
            return std::nullopt;
        }
        if (start + 1 >= seq.count)
            return std::nullopt;
        const int kind = seq.values[start + 1];
        if (kind == 5 && start + 2 < seq.count) {
            i = start + 2;
            return TerminalColor::indexed(std::min(int(seq.values[start + 2]), 255));
        }
        if (kind == 2 && start + 4 < seq.count) {
            i = start + 4;
            return TerminalColor::rgb(std::min(int(seq.values[start + 2]), 255),
                                      std::min(int(seq.values[start + 3]), 255),
                                      std::min(int(seq.values[start + 4]), 255));
        }
        i = seq.count; // malformed: the rest of the sequence cannot be trusted
        return std::nullopt;
    };
    for (int i = 0; i < seq.count; ++i) {
        // Codes that take sub-parameters look ahead for them; here those values are skipped so
        // that the 3 in 4:3 is not read as italic.
        if (seq.isSubParameter(i))
            continue; // sub-parameters of a code we do not read
        const int p = seq.values[i];
        switch (p) {
        case 0:
            _pen = TerminalAttributes{};
            break;
        case 1:
            _pen.flags |= A::bold;
            break;
        case 2:
            _pen.flags |= A::dim;
            break;
        case 3:
            _pen.flags |= A::italic;
            break;
        case 4:
            // Both underline kinds are cleared first, so the last request wins. 4:0 leaves them
            // off, 4:2 sets the double one, and other sub-parameters give a single underline.
            _pen.flags &= std::uint16_t(~(A::underline | A::doubleUnderline));
            if (!seq.isSubParameter(i + 1) || seq.values[i + 1] != 0)
                _pen.flags |=
                    seq.isSubParameter(i + 1) && seq.values[i + 1] == 2 ? A::doubleUnderline : A::underline;
            break;
        case 5:
        case 6:
            _pen.flags |= A::blink;
            break;
        case 7:
            _pen.flags |= A::inverse;
            break;
        case 8:
            _pen.flags |= A::hidden;
            break;
        case 9:
            _pen.flags |= A::strike;
            break;
        case 21:
            _pen.flags &= std::uint16_t(~A::underline);
            _pen.flags |= A::doubleUnderline;
            break;
        // One code ends both bold and dim; there is no separate one for each here.
        case 22:
            _pen.flags &= std::uint16_t(~(A::bold | A::dim));
            break;
        case 23:
            _pen.flags &= std::uint16_t(~A::italic);
            break;
        case 24:
            _pen.flags &= std::uint16_t(~(A::underline | A::doubleUnderline));
            break;
        case 25:
            _pen.flags &= std::uint16_t(~A::blink);
            break;
        case 27:
            _pen.flags &= std::uint16_t(~A::inverse);
            break;
        case 28:
            _pen.flags &= std::uint16_t(~A::hidden);
            break;
        case 29:
            _pen.flags &= std::uint16_t(~A::strike);
            break;
        case 38:
            if (const auto color = extendedColor(i))
                _pen.foreground = *color;
            break;
        case 39:
            _pen.foreground = TerminalColor{};
            break;
        case 48:
            if (const auto color = extendedColor(i))
                _pen.background = *color;
            break;
        case 49:
            _pen.background = TerminalColor{};
            break;
        case 58:
            // Called for its effect on i: without it the values in "58;5;1" would be read as blink
            // and bold.
            extendedColor(i); // underline colour: read past it, not kept
            break;
        default:
            // The basic codes map to palette entries 0 to 7 and the bright ones to 8 to 15: 31
            // gives 1, and 91 gives 9.
            if (p >= 30 && p <= 37)
                _pen.foreground = TerminalColor::indexed(p - 30);
            else if (p >= 40 && p <= 47)
                _pen.background = TerminalColor::indexed(p - 40);
            else if (p >= 90 && p <= 97)
                _pen.foreground = TerminalColor::indexed(p - 90 + 8);
            else if (p >= 100 && p <= 107)
                _pen.background = TerminalColor::indexed(p - 100 + 8);
            break;
        }
    }
    // Reported once after the whole sequence, so the steps in between never reach the table of
    // looks.
    _penChanged();
}

// --- Cursor
// -------------------------------------------------------------------------------------------------

void TerminalEmulator::_moveTo(int row, int column) {
    _row = clampInt(row, 0, _rows - 1);
    _col = clampInt(column, 0, _cols - 1);
    _pendingWrap = false;
}

void TerminalEmulator::_moveToAddressed(int row, int column) {
    // With origin mode on, _top 4 and _bottom 10, row 0 becomes 4 and row 20 becomes 10. Columns
    // have no margins and are passed on as they are.
    if (_modes.origin)
        _moveTo(clampInt(row + _top, _top, _bottom), column);
    else
        _moveTo(row, column);
}

// Steps at least one column and goes on to the next stop, once per count. From column 3 one tab
// reaches 8. The last column ends the search even without a stop, and a tab never wraps.
void TerminalEmulator::_tab(int count) {
    _pendingWrap = false;
    while (count-- > 0 && _col < _cols - 1) {
        ++_col;
        while (_col < _cols - 1 && !_tabs[std::size_t(_col)])
            ++_col;
    }
}

// The mirror of _tab: from column 10 one step goes back to 8 and a second one to 0, where it ends.
void TerminalEmulator::_backTab(int count) {
    _pendingWrap = false;
    while (count-- > 0 && _col > 0) {
        --_col;
        while (_col > 0 && !_tabs[std::size_t(_col)])
            --_col;
    }
}

// --- Scrolling
// ----------------------------------------------------------------------------------------------

void TerminalEmulator::_clearLine(TerminalLine& line, TerminalCell blank) {
    _fillLine(line, blank);
    line.mark = 0;
    line.tagged = 0;
}

// Moves down one row, or scrolls when the cursor is on the bottom margin. Below the region it
// stops at the last row without scrolling. The column and the owed wrap are left to the caller.
void TerminalEmulator::_lineFeed() {
    if (_row == _bottom)
        _scrollUp(1);
    else if (_row < _rows - 1)
        ++_row;
}

// Moves up one row, or scrolls down on the top margin; above the region it stops at row 0.
void TerminalEmulator::_reverseIndex() {
    if (_row == _top)
        _scrollDown(1);
    else if (_row > 0)
        --_row;
}

// Moves the region's rows up and blanks those freed at the bottom. Lines reach the scrollback just
// when the region is the full screen and the main buffer is shown.
void TerminalEmulator::_scrollUp(int count) {
    const int height = _bottom - _top + 1;
    // Scrolling by more than the region's height would just blank it again, and the rotation below
    // needs a count within the region.
    count = std::min(count, height);
    const TerminalCell blank = _blank();
    Buffer& buffer = _buffer();
    if (_top == 0 && _bottom == _rows - 1) {
        // The whole screen: the top line leaves (to the scrollback on the main screen) and its storage
        // becomes the new bottom line by moving the ring's start.
        for (int i = 0; i < count; ++i) {
            TerminalLine& top = buffer.row(0);
            if (!_modes.alternateScreen) {
                // A fill state other than 0 means that cells[0] speaks for the whole line. Such an
                // erased line is stored without any cells, keeping its mark and tag, so it costs
                // no cell storage in the scrollback.
                if (top.fill != 0 && top.cells[0].isDefaultBlank()) {
                    TerminalLine erased; // an erased line (perhaps not yet written out)
                    erased.mark = top.mark;
                    erased.tagged = top.tagged;
                    _scrollback.push(erased);
                } else {
                    // The line is about to be stored as it is, so a coloured fill that is still
                    // pending must be spread over its cells first.
                    if (top.fill == lineFillPending)
                        _touch(top);
                    _scrollback.push(top);
                }
                // Counted for the main screen alone, one for each line that moves into the
                // scrollback.
                ++_scrolledOff;
            }
            _clearLine(top, blank);
            // The row just cleared was row 0 and is now the last one; no line is moved in memory,
            // which keeps ordinary output cheap on a tall screen.
            buffer.first = (buffer.first + 1) % _rows;
        }
    } else {
        buffer.linearise();
        auto begin = buffer.lines.begin() + _top;
        // With margins 5 and 9 and a count of 2, rows 7 to 9 move to 5 to 7, and the old rows 5
        // and 6 land in 8 and 9, where they are cleared.
        std::rotate(begin, begin + count, begin + height);
        for (int r = _bottom - count + 1; r <= _bottom; ++r)
            _clearLine(buffer.row(r), blank);
    }
    for (int r = _top; r <= _bottom; ++r)
        _damageRow(r);
}

// Moves the region's rows down and blanks those freed at the top. Rows pushed past the bottom
// margin are lost, and nothing comes back from the scrollback.
void TerminalEmulator::_scrollDown(int count) {
    const int height = _bottom - _top + 1;
    count = std::min(count, height);
    const TerminalCell blank = _blank();
    Buffer& buffer = _buffer();
    buffer.linearise();
    auto begin = buffer.lines.begin() + _top;
    // With margins 2 and 6 and a count of 2, rows 2 to 4 move to 4 to 6, and the old rows 5 and 6
    // land in 2 and 3 to be cleared. This swaps line storage without copying cells.
    std::rotate(begin, begin + (height - count), begin + height);
    for (int r = _top; r < _top + count; ++r)
        _clearLine(buffer.row(r), blank);
    for (int r = _top; r <= _bottom; ++r)
        _damageRow(r);
}

// Works as a scroll down of a region that begins at the cursor's row, so the top margin is moved
// there for the call and put back after it. Outside the margins the command does nothing.
void TerminalEmulator::_insertLines(int count) {
    if (_row < _top || _row > _bottom)
        return;
    const int top = _top;
    _top = _row;
    _scrollDown(count);
    _top = top;
    _col = 0;
    _pendingWrap = false;
}

// The counterpart of _insertLines: the region from the cursor's row to the bottom margin scrolls
// up. Does nothing outside the margins.
void TerminalEmulator::_deleteLines(int count) {
    if (_row < _top || _row > _bottom)
        return;
    const int top = _top;
    const int bottom = _bottom;
    _top = _row;
    // Never to the scrollback: lines deleted inside the screen are gone.
    if (_top == 0 && _bottom == _rows - 1) {
        // This branch does by rotation what _scrollUp would do for a region covering the full
        // screen, except for storing the lines that leave.
        const int height = _bottom - _top + 1;
        const int n = std::min(count, height);
        const TerminalCell blank = _blank();
        Buffer& buffer = _buffer();
        buffer.linearise();
        std::rotate(buffer.lines.begin(), buffer.lines.begin() + n, buffer.lines.end());
        for (int r = _rows - n; r < _rows; ++r)
            _clearLine(buffer.row(r), blank);
        _damageAll();
    } else {
        _scrollUp(count);
    }
    _top = top;
    _bottom = bottom;
    _col = 0;
    _pendingWrap = false;
}

// --- Erasing and editing
// ------------------------------------------------------------------------------------

void TerminalEmulator::_eraseCells(int row, int from, int to) {
    if (from >= to)
        return;
    if (from == 0 && to == _cols) {
        _fillLine(_buffer().row(row), _blank());
        _damageRow(row);
        return;
    }
    TerminalLine& line = _line(row);
    // Done before the fill, as it reads the old widths at both ends of the range to find a wide
    // character cut in two.
    _clearWideNeighbours(line, from, to);
    const TerminalCell blank = _blank();
    std::fill(line.cells.begin() + from, line.cells.begin() + to, blank);
    _work.cellsFilled += std::uint64_t(to - from);
    _writtenSinceCompaction += std::uint64_t(to - from);
    // With its end erased, the row no longer runs on into the next one, so text() must put a
    // newline after it.
    if (to == _cols)
        line.wrapped = false;
    _damageRow(row);
}

// Rows erased whole lose their shell marks, except the cursor's row under ED 0 and 1: shells repaint their
// prompt by erasing from its start without marking it again.
void TerminalEmulator::_eraseInDisplay(int mode) {
    _pendingWrap = false;
    switch (mode) {
    case 0:
        _eraseCells(_row, _col, _cols);
        for (int r = _row + 1; r < _rows; ++r) {
            _eraseCells(r, 0, _cols);
            _buffer().row(r).mark = 0;
            _buffer().row(r).tagged = 0;
        }
        break;
    case 1:
        for (int r = 0; r < _row; ++r) {
            _eraseCells(r, 0, _cols);
            _buffer().row(r).mark = 0;
            _buffer().row(r).tagged = 0;
        }
        // The cursor's own cell is part of the erased range, hence the plus one.
        _eraseCells(_row, 0, _col + 1);
        break;
    case 2:
        for (int r = 0; r < _rows; ++r) {
            _eraseCells(r, 0, _cols);
            _buffer().row(r).mark = 0;
            _buffer().row(r).tagged = 0;
        }
        break;
    case 3:
        // Mode 3 touches the scrollback and leaves the screen as it is.
        clearScrollback();
        break;
    default:
        break;
    }
}

void TerminalEmulator::_eraseInLine(int mode) {
    _pendingWrap = false;
    if (mode == 0)
        _eraseCells(_row, _col, _cols);
    else if (mode == 1)
        _eraseCells(_row, 0, _col + 1);
    else if (mode == 2)
        _eraseCells(_row, 0, _cols);
}

// Opens `count` blank cells at the cursor by shifting the rest of the row right; what passes the
// right edge is lost. With 10 columns, the cursor at 4 and a count of 2, cells 4 to 7 move to 6 to
// 9.
void TerminalEmulator::_insertCharacters(int count) {
    _pendingWrap = false;
    TerminalLine& line = _line(_row);
    count = std::min(count, _cols - _col);
    auto begin = line.cells.begin() + _col;
    // The cells that fall off the end are turned round to the front, where the blanks overwrite
    // them.
    std::rotate(begin, line.cells.end() - count, line.cells.end());
    std::fill(begin, begin + count, _blank());
    // The shift can split a wide character at the cursor or at the right edge, and the repair
    // blanks the half that remains.
    _repairWide(line);
    line.wrapped = false;
    _damageRow(_row);
}

// Removes `count` cells at the cursor, pulls the rest of the row left and fills the right end with
// blanks. With 10 columns, the cursor at 4 and a count of 2, cells 6 to 9 move to 4 to 7.
void TerminalEmulator::_deleteCharacters(int count) {
    _pendingWrap = false;
    TerminalLine& line = _line(_row);
    count = std::min(count, _cols - _col);
    auto begin = line.cells.begin() + _col;
    std::rotate(begin, begin + count, line.cells.end());
    std::fill(line.cells.end() - count, line.cells.end(), _blank());
    _repairWide(line);
    _damageRow(_row);
}

// Command records stay in place here. Those whose lines are all gone simply find no line and are
// left out by commands().
void TerminalEmulator::clearScrollback() {
    _scrollback.clear();
}

// --- Resize
// -------------------------------------------------------------------------------------------------

void TerminalEmulator::resize(int columns, int rows) {
    columns = clampInt(columns, limits::minColumns, limits::maxColumns);
    rows = clampInt(rows, limits::minRows, limits::maxRows);
    if (columns == _cols && rows == _rows)
        return;
    // Must come before the cells change size: a pending line knows its contents through cells[0]
    // alone, and the padding below would mix with stale cells.
    _flushFills();
    const TerminalCell blank{};
    for (Buffer* buffer : {&_main, &_alt}) {
        buffer->linearise();
        const bool shown = (buffer == &_alt) == _modes.alternateScreen;
        if (rows < _rows) {
            // Keep the cursor's line on screen: lines above it leave at the top (main screen: to the
            // scrollback), the rest from the bottom.
            const int cursor = shown ? _row : (buffer == &_main ? _savedMain.row : _savedAlt.row);
            // Going from 40 rows to 24 with the cursor on row 30, 7 rows leave at the top and the
            // cursor ends on row 23. With the cursor on row 10 none do, and 16 rows are cut from
            // the bottom.
            const int fromTop = std::max(0, std::min(cursor - rows + 1, _rows - rows));
            for (int i = 0; i < fromTop; ++i) {
                if (buffer == &_main) {
                    _scrollback.push(buffer->lines[std::size_t(i)]);
                    ++_scrolledOff;
                }
            }
            buffer->lines.erase(buffer->lines.begin(), buffer->lines.begin() + fromTop);
            buffer->lines.resize(std::size_t(rows));
            if (shown)
                _row -= fromTop;
        } else {
            buffer->lines.resize(std::size_t(rows));
        }
        for (TerminalLine& line : buffer->lines) {
            line.cells.resize(std::size_t(columns), blank);
            if (columns < _cols) {
                line.wrapped = false;
                line.cells.shrink_to_fit(); // narrowing gives the storage back
            }
            // A line padded with default blanks may no longer hold a single value, so it must not
            // be taken for uniform by the next fill.
            line.fill = 0;
            // Cutting columns can leave the left half of a wide character on the new right edge.
            _repairWide(line);
        }
    }
    _tabs.resize(std::size_t(columns), false);
    const int oldColumns = _cols;
    _cols = columns;
    _rows = rows;
    // Runs after _cols is set, because _resetTabs goes up to the new width. Without it the added
    // columns would have no stops.
    if (columns > oldColumns)
        _resetTabs(oldColumns);
    _top = 0;
    _bottom = _rows - 1;
    _row = clampInt(_row, 0, _rows - 1);
    _col = clampInt(_col, 0, _cols - 1);
    _pendingWrap = false;
    _damage.assign(std::size_t(_rows), 1);
    _anyDamage = true;
}

// --- Shell marks
// -------------------------------------------------------------------------------------------

void TerminalEmulator::tagCursorLine() {
    if (!_modes.alternateScreen)
        _main.row(_row).tagged = 1;
    _damageRow(_row);
}

TerminalEmulator::Anchor TerminalEmulator::_anchorHere() {
    // When the stamps run out, the numbering starts again from 1 and the old marks are forgotten,
    // as stamps that repeat could match the wrong line.
    if (_nextStamp == std::numeric_limits<std::uint32_t>::max())
        _forgetShellMarks();
    TerminalLine& line = _main.row(_row);
    // A line has room for one stamp, so several marks on the same line share it and differ by
    // column. 0 means that the line has none.
    if (line.mark == 0)
        line.mark = _nextStamp++;
    // With a wrap owed, the position is after the last cell and not on it, so text that ends here
    // still includes the last column.
    return Anchor{line.mark, _pendingWrap ? _cols : _col};
}

// A new prompt's record. Its line keeps its stamp when that is newer than every prompt's (it carries only the
// previous command's end, as when D and A come together); otherwise the line is stamped anew, so that prompt
// stamps increase with the records.
TerminalEmulator::CommandRecord& TerminalEmulator::_openRecord() {
    Anchor here = _anchorHere();
    // _recordOfPromptStamp searches the records by binary search, which works only while prompt
    // stamps rise from record to record.
    if (!_commands.empty() && here.stamp <= _commands.back().prompt.stamp) {
        _main.row(_row).mark = _nextStamp++;
        here.stamp = _main.row(_row).mark;
    }
    // The oldest record goes first. Ids come from a running count and not from the position, so
    // those of the remaining records do not change.
    if (_commands.size() >= std::size_t(shell_mark_limits::maxCommands))
        _commands.pop_front();
    CommandRecord& record = _commands.emplace_back();
    record.id = ++_commandsSeen;
    record.prompt = here;
    record.workingDirectory = _workingDirectoryShared;
    return record;
}

// Follows a shell through A (prompt), B (input), C (output) and D (end, with an optional status).
// The last record is the one still open to change. A mark that arrives without its predecessor
// opens a record of its own, so a shell that sends only some of them is still followed.
void TerminalEmulator::_shellMark(std::string_view body) {
    // Full-screen programs use the alternate buffer, and stamps are placed on main-screen lines,
    // so marks arriving there are ignored.
    if (_modes.alternateScreen || body.empty())
        return;
    const char kind = body.front();
    const std::string_view parameters = body.substr(1);
    if (!parameters.empty() && parameters.front() != ';')
        return; // "AB", "D0"...: not a mark
    using State = TerminalCommand::State;
    CommandRecord* open = _commands.empty() ? nullptr : &_commands.back();
    switch (kind) {
    case 'A': {
        if (open && open->state == State::running) {
            // The prompt came back without D: the command ended, its status unknown.
            open->end = _anchorHere();
            open->state = State::finished;
        }
        // A shell that repaints its prompt sends A again on the same line. Matching the line's
        // stamp against the open prompt tells this from a new prompt and avoids a second record.
        if (open && (open->state == State::prompt || open->state == State::input) &&
            open->prompt.stamp == _main.row(_row).mark) {
            open->prompt.column = _col; // the same prompt drawn again
            open->state = State::prompt;
            break;
        }
        _openRecord();
        break;
    }
    case 'B':
        if (!open || open->state == State::running || open->state == State::finished)
            open = &_openRecord();
        open->command = _anchorHere();
        open->state = State::input;
        break;
    case 'C':
        if (!open || open->state == State::running || open->state == State::finished)
            open = &_openRecord();
        open->output = _anchorHere();
        open->state = State::running;
        // Taken again at the start of the output, in case the directory was reported after the
        // prompt was drawn.
        open->workingDirectory = _workingDirectoryShared;
        break;
    case 'D':
        // D without a running command (the shell's first prompt, an empty line, Ctrl+C at the prompt) ends
        // nothing.
        if (!open || open->state != State::running)
            return;
        open->end = _anchorHere();
        open->exitStatus = parseExitStatus(parameters);
        open->state = State::finished;
        break;
    default:
        return;
    }
    // Reached by the marks that took effect; ignored ones return earlier, so the count can serve
    // to notice a change.
    ++_shellMarkCount;
}

void TerminalEmulator::_workingDirectoryReport(std::string_view body) {
    std::optional<TerminalWorkingDirectory> reported = parseWorkingDirectoryUrl(body);
    // A report that cannot be parsed empties the directory, so an old one is not shown as if it
    // still held.
    _workingDirectory = reported ? std::move(*reported) : TerminalWorkingDirectory{};
    // Records hold a shared pointer to the path. A new string is made when the path changes, so
    // earlier records keep theirs and commands run in one directory share a single string.
    if (!_workingDirectoryShared || *_workingDirectoryShared != _workingDirectory.path)
        _workingDirectoryShared = std::make_shared<const std::string>(_workingDirectory.path);
}

// Clears stamps on both screens and in the scrollback together with the records. Leaving either
// side behind would let a new stamp match an old line or record.
void TerminalEmulator::_forgetShellMarks() {
    for (Buffer* buffer : {&_main, &_alt}) {
        for (TerminalLine& line : buffer->lines)
            line.mark = 0;
    }
    for (int i = 0; i < _scrollback.size(); ++i)
        _scrollback.line(i).mark = 0;
    _commands.clear();
    _nextStamp = 1;
}

const TerminalEmulator::CommandRecord* TerminalEmulator::_recordOfPromptStamp(std::uint32_t stamp) const {
    if (stamp == 0)
        return nullptr;
    // lower_bound finds the first record whose prompt stamp is not below the one sought; the test
    // after it rejects a stamp that belongs to some other mark, such as a command's end.
    const auto it =
        std::lower_bound(_commands.begin(), _commands.end(), stamp,
                         [](const CommandRecord& r, std::uint32_t s) { return r.prompt.stamp < s; });
    return it != _commands.end() && it->prompt.stamp == stamp ? &*it : nullptr;
}

// Stamped lines in order, with their index; only lines of the main screen count.
std::vector<std::pair<std::uint32_t, int>> TerminalEmulator::_stampedLines() const {
    std::vector<std::pair<std::uint32_t, int>> out;
    // The indices are those that line() takes: scrollback first, then the screen rows moved up by
    // its size.
    const int scrollback = scrollbackSize();
    for (int i = 0; i < scrollback; ++i) {
        if (const std::uint32_t mark = _scrollback.line(i).mark)
            out.emplace_back(mark, i);
    }
    if (!_modes.alternateScreen) {
        for (int r = 0; r < _rows; ++r) {
            if (const std::uint32_t mark = _main.row(r).mark)
                out.emplace_back(mark, scrollback + r);
        }
    }
    return out;
}

// Turns a record's anchors into positions as they are now. `lines` needs to hold just the stamped
// lines this record may refer to; an anchor whose line is not among them gets no position.
TerminalCommand TerminalEmulator::_resolve(const CommandRecord& record,
                                           const std::vector<std::pair<std::uint32_t, int>>& lines) const {
    auto find = [&](const Anchor& anchor) -> std::optional<TerminalPoint> {
        if (anchor.stamp == 0)
            return std::nullopt;
        for (const auto& [stamp, index] : lines) {
            if (stamp == anchor.stamp)
                return TerminalPoint{index, anchor.column};
        }
        return std::nullopt;
    };
    TerminalCommand out;
    out.id = record.id;
    out.state = record.state;
    out.exitStatus = record.exitStatus;
    if (record.workingDirectory)
        out.workingDirectory = *record.workingDirectory;
    const std::optional<TerminalPoint> prompt = find(record.prompt);
    out.commandStart = find(record.command);
    out.outputStart = find(record.output);
    out.outputEnd = find(record.end);
    // firstLine comes from the first anchor still present, in the order prompt, command, output,
    // end.
    for (const std::optional<TerminalPoint>& point :
         {prompt, out.commandStart, out.outputStart, out.outputEnd}) {
        if (point) {
            out.firstLine = point->line;
            break;
        }
    }
    if (out.ran() && !out.outputStart) {
        // The output's start is gone; what is left of it begins at the oldest line kept.
        const bool rest = out.outputEnd || record.state == TerminalCommand::State::running;
        if (rest) {
            out.outputStart = TerminalPoint{0, 0};
            out.outputCut = true;
            if (out.firstLine < 0)
                out.firstLine = 0;
        }
    }
    return out;
}

std::vector<TerminalCommand> TerminalEmulator::commands() const {
    std::vector<TerminalCommand> out;
    if (_commands.empty())
        return out;
    // Built once for all records, as it goes over the whole scrollback.
    std::vector<std::pair<std::uint32_t, int>> lines = _stampedLines();
    // Stamps are searched by value: sort a copy once so that each lookup is a binary search.
    std::sort(lines.begin(), lines.end());
    for (const CommandRecord& record : _commands) {
        std::vector<std::pair<std::uint32_t, int>> own;
        for (std::uint32_t stamp :
             {record.prompt.stamp, record.command.stamp, record.output.stamp, record.end.stamp}) {
            // Pairs sort by stamp and then by index, and indices are never negative, so searching
            // for (stamp, 0) lands on the first line with that stamp.
            const auto it = std::lower_bound(lines.begin(), lines.end(), std::make_pair(stamp, 0));
            if (stamp != 0 && it != lines.end() && it->first == stamp)
                own.push_back(*it);
        }
        // _resolve searches its list from the front, so it is given at most four entries instead
        // of all the stamped lines.
        TerminalCommand command = _resolve(record, own);
        // A command with no line left on the screen or in the scrollback has nothing to point to
        // and is left out.
        if (command.firstLine >= 0)
            out.push_back(std::move(command));
    }
    return out;
}

// Resolves the newest record alone, filtering the stamped lines in one pass instead of sorting
// them. Unlike commands(), it returns the record even when none of its lines remain.
std::optional<TerminalCommand> TerminalEmulator::lastCommand() const {
    if (_commands.empty())
        return std::nullopt;
    const CommandRecord& record = _commands.back();
    std::vector<std::pair<std::uint32_t, int>> own;
    for (const auto& entry : _stampedLines()) {
        if (entry.first == record.prompt.stamp || entry.first == record.command.stamp ||
            entry.first == record.output.stamp || entry.first == record.end.stamp)
            own.push_back(entry);
    }
    return _resolve(record, own);
}

std::string TerminalEmulator::commandText(const TerminalCommand& command) const {
    if (!command.commandStart || !command.outputStart || command.outputCut)
        return std::string();
    std::string out = text(*command.commandStart, *command.outputStart);
    // The output usually starts on the line below the input, so the range ends with a newline that
    // is not part of the command.
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

std::string TerminalEmulator::commandOutput(const TerminalCommand& command) const {
    if (!command.outputStart)
        return std::string();
    // A command still running has no end yet; its output so far reaches up to the cursor.
    const TerminalPoint end =
        command.outputEnd ? *command.outputEnd : TerminalPoint{scrollbackSize() + _row, _col};
    return text(*command.outputStart, end);
}

std::optional<TerminalEmulator::PromptMark> TerminalEmulator::promptMark(int line) const {
    if (line < 0 || line >= lineCount() || _commands.empty())
        return std::nullopt;
    // While the alternate screen is shown, the rows past the scrollback belong to it and carry no
    // prompts of the main screen.
    if (_modes.alternateScreen && line >= scrollbackSize())
        return std::nullopt;
    // this-> is needed because the parameter hides the method of the same name.
    const CommandRecord* record = _recordOfPromptStamp(this->line(line).mark);
    if (!record)
        return std::nullopt;
    return PromptMark{record->state, record->exitStatus};
}

std::optional<int> TerminalEmulator::nextPrompt(int line) const {
    // The search begins after the given line, so passing a found prompt back in moves on to the
    // next one. Passing -1 starts from the top.
    for (int i = std::max(line + 1, 0); i < lineCount(); ++i) {
        if (promptMark(i))
            return i;
    }
    return std::nullopt;
}

std::optional<int> TerminalEmulator::previousPrompt(int line) const {
    // Begins before the given line; passing lineCount() or more starts at the last line.
    for (int i = std::min(line - 1, lineCount() - 1); i >= 0; --i) {
        if (promptMark(i))
            return i;
    }
    return std::nullopt;
}

// --- Text
// ---------------------------------------------------------------------------------------------------

std::string TerminalEmulator::rowText(int row) const {
    std::string out =
        text(TerminalPoint{scrollbackSize() + row, 0}, TerminalPoint{scrollbackSize() + row, _cols});
    // text() keeps the trailing blanks of a row that wrapped, so they are removed here.
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// Gives the text between two points in either order, with the column of the later one not
// included. Rows that wrapped are joined; otherwise trailing blanks are dropped and a newline goes
// between lines.
std::string TerminalEmulator::text(TerminalPoint from, TerminalPoint to) const {
    if (to < from)
        std::swap(from, to);
    const int count = lineCount();
    from.line = clampInt(from.line, 0, count - 1);
    to.line = clampInt(to.line, 0, count - 1);
    std::string out;
    for (int index = from.line; index <= to.line; ++index) {
        const TerminalLine& current = line(index);
        // Each line is measured by itself: scrollback lines can be of another width, and erased
        // ones may have no cells at all.
        const int size = int(current.cells.size());
        int begin = index == from.line ? clampInt(from.column, 0, size) : 0;
        const int end = index == to.line ? clampInt(to.column, 0, size) : size;
        if (begin > 0 && begin < size && current.cells[std::size_t(begin)].width == 0)
            --begin; // the left half of a selected right half
        std::string piece;
        std::size_t kept = 0; // length of `piece` without trailing blanks
        for (int c = begin; c < end; ++c) {
            const TerminalCell& cell = current.cells[std::size_t(c)];
            for (char32_t cp : codePoints(cell))
                appendUtf8(piece, cp);
            // In a cluster cell ch is a table id, so a value equal to a space does not make it
            // blank. Right halves add no text and do not move the mark.
            if (cell.width != 0 && !(cell.ch == U' ' && !cell.isCluster))
                kept = piece.size();
        }
        // A line runs on when it wrapped and is selected to its end. Its trailing blanks then lie
        // in the middle of a longer text and are kept.
        const bool continues = current.wrapped && end == size;
        if (!continues)
            piece.resize(kept);
        out += piece;
        if (index < to.line && !continues)
            out += '\n';
    }
    return out;
}

} // namespace brisklane
