#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace brisklane {

// A colour of the terminal: the default colour of its role (foreground or background), one of the 256
// indexed colours (0-15 are the theme's ANSI colours), or a 24-bit RGB value. Packed into 32 bits.
class TerminalColor {
public:
    enum class Kind : std::uint8_t { standard, indexed, rgb };

    constexpr TerminalColor() = default;
    static constexpr TerminalColor indexed(int index) {
        return TerminalColor(kindIndexed | std::uint32_t(index & 0xFF));
    }
    static constexpr TerminalColor rgb(int red, int green, int blue) {
        return TerminalColor(kindRgb | std::uint32_t(red & 0xFF) << 16 | std::uint32_t(green & 0xFF) << 8 |
                             std::uint32_t(blue & 0xFF));
    }

    constexpr Kind kind() const {
        return (_bits & kindMask) == kindRgb       ? Kind::rgb
               : (_bits & kindMask) == kindIndexed ? Kind::indexed
                                                   : Kind::standard;
    }
    constexpr bool isDefault() const { return _bits == 0; }
    // For an indexed colour.
    constexpr int index() const { return int(_bits & 0xFF); }
    // For an RGB colour, each 0-255.
    constexpr int red() const { return int(_bits >> 16 & 0xFF); }
    constexpr int green() const { return int(_bits >> 8 & 0xFF); }
    constexpr int blue() const { return int(_bits & 0xFF); }
    constexpr std::uint32_t bits() const { return _bits; }

    friend constexpr bool operator==(TerminalColor, TerminalColor) = default;

private:
    static constexpr std::uint32_t kindIndexed = 1u << 24;
    static constexpr std::uint32_t kindRgb = 2u << 24;
    static constexpr std::uint32_t kindMask = 3u << 24;
    constexpr explicit TerminalColor(std::uint32_t bits)
        : _bits(bits) {}
    std::uint32_t _bits = 0;
};

// The look of a cell as SGR sets it. Cells do not hold this: they hold a 16-bit id of an interned copy.
struct TerminalAttributes {
    enum Flag : std::uint16_t {
        bold = 1 << 0,
        dim = 1 << 1,
        italic = 1 << 2,
        underline = 1 << 3,
        doubleUnderline = 1 << 4,
        blink = 1 << 5,
        inverse = 1 << 6,
        hidden = 1 << 7,
        strike = 1 << 8,
    };

    TerminalColor foreground;
    TerminalColor background;
    std::uint16_t flags = 0;

    bool has(Flag flag) const { return (flags & flag) != 0; }
    friend bool operator==(const TerminalAttributes&, const TerminalAttributes&) = default;
};

struct TerminalAttributesHash {
    // Fibonacci hashing: the high bits of the product depend on every input bit, so they make good bucket and
    // cache indexes.
    std::size_t operator()(const TerminalAttributes& a) const noexcept {
        const std::uint64_t packed =
            (std::uint64_t(a.foreground.bits()) << 32 ^ a.background.bits()) + (std::uint64_t(a.flags) << 26);
        const std::uint64_t mixed = packed * 0x9E3779B97F4A7C15ull;
        return std::size_t(mixed >> 32 ^ mixed);
    }
    static std::size_t topBits(const TerminalAttributes& a, int bits) noexcept {
        const std::uint64_t packed =
            (std::uint64_t(a.foreground.bits()) << 32 ^ a.background.bits()) + (std::uint64_t(a.flags) << 26);
        return std::size_t(packed * 0x9E3779B97F4A7C15ull >> (64 - bits));
    }
};

// One cell of the grid, 8 bytes. `width` is 1 for an ordinary cell, 2 for the left half of a wide character
// and 0 for its right half (which holds no text). `ch` is the cell's code point, or, when `isCluster` is set,
// the id of a base character with combining marks: TerminalEmulator::codePoints gives the code points either
// way. An erased cell holds a space.
struct TerminalCell {
    char32_t ch = U' ';
    std::uint16_t attributes = 0; // id for TerminalEmulator::attributes; 0 is the default look
    std::uint8_t width = 1;
    std::uint8_t isCluster = 0;

    friend bool operator==(const TerminalCell&, const TerminalCell&) = default;
    // An erased cell of the default look: what a scrollback line's tail is trimmed of.
    bool isDefaultBlank() const { return ch == U' ' && attributes == 0 && width == 1 && isCluster == 0; }
};
static_assert(sizeof(TerminalCell) == 8);

// One line of the screen or of the scrollback. A screen line has exactly the screen's columns. A scrollback
// line holds the cells it had when it scrolled off up to its last one that is not a default blank (a wrapped
// line keeps them all), so it may be narrower or wider than the screen; the cells past its end are blank.
struct TerminalLine {
    std::vector<TerminalCell> cells;
    // The text continues on the next line because autowrap moved the cursor there (no line break between).
    bool wrapped = false;
    // The engine's bookkeeping, not content (it sits in the padding): TerminalEmulator::lineUniform when
    // every cell equals cells[0]; TerminalEmulator::lineFillPending while a fill with cells[0] is still to be
    // written into the rest (never seen outside a feed).
    std::uint8_t fill = 0;
    // The owner tagged this line (TerminalEmulator::tagCursorLine): the session tags the lines an AI typed
    // on.
    std::uint8_t tagged = 0;
    // The stamp of the shell marks on this line (TerminalEmulator's prompt records refer to it), 0 for none.
    std::uint32_t mark = 0;
};
static_assert(sizeof(TerminalLine) == sizeof(std::vector<TerminalCell>) + sizeof(void*));

} // namespace brisklane
