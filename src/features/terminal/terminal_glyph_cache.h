#pragma once

#include <QFont>
#include <QPointF>
#include <QRawFont>

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brisklane {

// Glyphs of the terminal's cells, looked up once per distinct text and style and then drawn without text
// layout. The first lookup of a text runs Qt's text layout with the terminal font, which picks a fallback
// font for characters the family lacks (CJK, emoji, symbols); the glyph indexes, their fonts and offsets are
// kept, so a frame only gathers indexes and positions into glyph runs.
//
// Styles: bit 0 bold, bit 1 italic. Lives on the UI thread; `setFont` empties it.
class TerminalGlyphCache {
public:
    struct Glyph {
        int font = 0; // index for rawFont()
        quint32 index = 0;
        QPointF offset; // from the cell's left edge on the baseline
    };
    struct Span {
        const Glyph* data = nullptr;
        int size = 0;
        const Glyph* begin() const { return data; }
        const Glyph* end() const { return data + size; }
    };

    void setFont(const QFont& font);
    const QFont& font() const { return _font; }

    // Starts over when the cache has grown past its bound (a host that prints every code point); called
    // between frames, so that font indexes stay valid while a frame is drawn.
    // Gives true when it started over (font indexes given before are void).
    bool trim();

    // The glyphs that draw `text` (a cell's base character and combining marks) in `style`. The span is
    // valid until the next lookup.
    Span glyphs(std::u32string_view text, int style);
    Span glyph(char32_t codePoint, int style) { return glyphs(std::u32string_view(&codePoint, 1), style); }
    const QRawFont& rawFont(int font) const { return _fonts[std::size_t(font)]; }
    int fontCount() const { return int(_fonts.size()); }
    // Distinct texts looked up so far (for tests).
    std::size_t size() const { return _asciiCount + _other.size(); }

private:
    struct Entry {
        int first = 0;
        int count = -1; // -1: not looked up yet
    };
    Entry _layout(std::u32string_view text, int style);
    int _fontIndex(const QRawFont& font);

    QFont _font;
    std::array<QFont, 4> _styled;
    std::vector<QRawFont> _fonts;
    std::vector<Glyph> _glyphs;
    std::array<Entry, 4 * 128> _ascii{};
    std::size_t _asciiCount = 0;
    std::unordered_map<std::u32string, Entry> _other; // text followed by the style, out of Unicode's range
};

} // namespace brisklane
