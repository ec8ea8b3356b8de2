#pragma once

#include "terminal/terminal_limits.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brisklane {

class TerminalParserHandler;

// Splits a terminal's output stream into printable text, control characters and escape sequences, following
// the DEC/ANSI state machine (ground, escape, CSI entry/parameter/intermediate/ignore, OSC string, and the
// DCS, SOS, PM and APC strings, which are consumed and ignored). The stream is UTF-8: it is decoded first
// (invalid bytes become U+FFFD, a character may be split across calls), and C1 controls written as UTF-8
// (U+0080-U+009F) act as their ESC forms, as xterm does in UTF-8 mode.
//
// Runs of printable ASCII in the ground state go to the handler in one call, straight from the input.
// Every count is bounded by terminal_limits: parameters beyond the 32nd are ignored, values clamped, OSC
// strings over 64 KiB dropped whole, so the parser holds a fixed amount of state besides one OSC buffer.
class TerminalParser {
public:
    // A dispatched escape or control sequence.
    struct Sequence {
        char final = 0;
        char privateMarker = 0; // '<', '=', '>' or '?' right after CSI, else 0
        char intermediates[terminal_limits::maxIntermediates] = {};
        int intermediateCount = 0;
        int count = 0; // parameters present (an empty one counts, with value 0)
        std::uint16_t values[terminal_limits::maxParameters] = {};
        std::uint32_t subParameters =
            0; // bit i: parameter i followed a ':' (a sub-parameter of the one before)

        // Parameter `i`, or `fallback` when it is missing or 0 (the usual meaning of 0 in ECMA-48).
        int param(int i, int fallback) const { return i < count && values[i] != 0 ? values[i] : fallback; }
        bool isSubParameter(int i) const { return i < count && (subParameters >> i & 1u) != 0; }
        char intermediate() const { return intermediateCount > 0 ? intermediates[0] : 0; }
    };

    // Feeds bytes; calls `handler` for everything complete. Partial UTF-8 characters and unfinished sequences
    // are kept for the next call.
    void feed(const char* data, std::size_t length, TerminalParserHandler& handler);
    // Forgets any unfinished sequence or character (the decoder and state machine return to the ground
    // state).
    void reset();

private:
    enum class State : std::uint8_t {
        ground,
        escape,
        escapeIntermediate,
        csiEntry,
        csiParam,
        csiIntermediate,
        csiIgnore,
        oscString,
        ignoredString,
    };

    void _advance(char32_t c, TerminalParserHandler& handler);
    void _clear();
    void _collect(char32_t c);
    void _param(char32_t c);
    void _appendOsc(char32_t c);
    void _dispatchCsi(char32_t final, TerminalParserHandler& handler);
    void _dispatchOsc(TerminalParserHandler& handler);

    State _state = State::ground;
    Sequence _seq;
    bool _tooManyIntermediates = false;
    bool _paramOverflow = false;
    std::string _osc;
    bool _oscOverflow = false;
    // UTF-8 decoder.
    char32_t _codePoint = 0;
    int _needed = 0;             // continuation bytes still expected
    unsigned char _lower = 0x80; // bounds of the next continuation byte (excludes overlongs and surrogates)
    unsigned char _upper = 0xBF;
};

// What the parser finds. Implemented by the emulator.
class TerminalParserHandler {
public:
    virtual ~TerminalParserHandler() = default;
    // Printable ASCII (0x20-0x7E) in the ground state.
    virtual void printAscii(const char* text, std::size_t length) = 0;
    // Any other printable code point (U+00A0 and above, or U+FFFD for invalid input).
    virtual void print(char32_t codePoint) = 0;
    // A C0 control (below 0x20) or a C1 control (0x80-0x9F) that is not a sequence introducer.
    virtual void execute(char32_t control) = 0;
    virtual void escDispatch(const TerminalParser::Sequence& sequence) = 0;
    virtual void csiDispatch(const TerminalParser::Sequence& sequence) = 0;
    // The body of an OSC string (valid UTF-8, at most terminal_limits::maxStringBytes).
    virtual void oscDispatch(std::string_view data) = 0;
};

} // namespace brisklane
