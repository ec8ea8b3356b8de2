/*
 * Turns a cell's text and style into positioned glyphs, running Qt's text layout on a miss and
 * answering repeats from memory. Single ASCII characters go to a flat table, other texts to a hash
 * map. Both keep ranges into one shared glyph list, whose glyphs in turn name fonts by index, so
 * the four containers are valid only together.
 */
#include "terminal/terminal_glyph_cache.h"

#include <QGlyphRun>
#include <QTextLayout>

namespace brisklane {

namespace {

// Bounds the cache: a host that prints every code point would otherwise grow it without end. When full it
// starts over, which costs one text layout per text on the next frames.
constexpr std::size_t maxCachedTexts = 20000;
// One past the last Unicode code point, so the style unit ending a key cannot be mistaken for
// text: bold "é" is stored as 0xE9, 0x110001.
constexpr char32_t styleMarker = 0x110000;

} // namespace

void TerminalGlyphCache::setFont(const QFont& font) {
    _font = font;
    for (int style = 0; style < 4; ++style) {
        QFont styled = font;
        styled.setBold(style & 1);
        styled.setItalic(style & 2);
        styled.setKerning(false);
        _styled[std::size_t(style)] = styled;
    }
    // Entries index into the glyphs and glyphs into the fonts, so all are emptied together;
    // leaving one would give stale indexes.
    _fonts.clear();
    _glyphs.clear();
    _ascii.fill(Entry{});
    _asciiCount = 0;
    _other.clear();
}

int TerminalGlyphCache::_fontIndex(const QRawFont& font) {
    for (std::size_t i = 0; i < _fonts.size(); ++i) {
        if (_fonts[i] == font)
            return int(i);
    }
    _fonts.push_back(font);
    return int(_fonts.size() - 1);
}

bool TerminalGlyphCache::trim() {
    // Only the map is measured, as the ASCII table cannot exceed 4 x 128 entries.
    if (_other.size() < maxCachedTexts)
        return false;
    const QFont font = _font;
    setFont(font);
    return true;
}

TerminalGlyphCache::Entry TerminalGlyphCache::_layout(std::u32string_view text, int style) {
    const QString string = QString::fromUcs4(text.data(), qsizetype(text.size()));
    QTextLayout layout(string, _styled[std::size_t(style & 3)]);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    // The range starts where the list ends now. A count of 0 replaces -1, so a text that draws
    // nothing is cached too.
    Entry entry{int(_glyphs.size()), 0};
    // Layout positions count from the top of the line; taking off the ascent makes them relative
    // to the baseline.
    const qreal ascent = line.isValid() ? line.ascent() : 0;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        const int font = _fontIndex(run.rawFont());
        const QList<quint32> indexes = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        for (qsizetype i = 0; i < indexes.size() && i < positions.size(); ++i) {
            _glyphs.push_back(Glyph{font, indexes[i], positions[i] - QPointF(0, ascent)});
            ++entry.count;
        }
    }
    return entry;
}

TerminalGlyphCache::Span TerminalGlyphCache::glyphs(std::u32string_view text, int style) {
    style &= 3;
    if (text.size() == 1 && text[0] < 128) {
        Entry& entry = _ascii[std::size_t(style * 128 + int(text[0]))];
        if (entry.count < 0) {
            entry = _layout(text, style);
            ++_asciiCount;
        }
        // The pointer is made from the index on each call because appending glyphs may move the
        // list.
        return Span{_glyphs.data() + entry.first, entry.count};
    }
    std::u32string key(text);
    key += char32_t(styleMarker + char32_t(style));
    if (const auto it = _other.find(key); it != _other.end())
        return Span{_glyphs.data() + it->second.first, it->second.count};
    const Entry entry = _layout(text, style);
    _other.emplace(std::move(key), entry);
    return Span{_glyphs.data() + entry.first, entry.count};
}

} // namespace brisklane
