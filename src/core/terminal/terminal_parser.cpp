/*
 * Decodes host bytes as UTF-8 and drives a state machine with the resulting code points: feed()
 * assembles characters, _advance() decides what they mean. Two shortcuts in feed() bypass that
 * route, for runs of printable ASCII and for whole CSI sequences, and both need the ground state
 * with no character pending. The sequence being built lives in _seq, which is cleared at its
 * introducer; OSC text gathers in _osc and is emptied after dispatch. Both persist between calls,
 * so a chunk may end anywhere.
 */
#include "terminal/terminal_parser.h"

namespace brisklane {

namespace {

constexpr char32_t replacement = 0xFFFD;

bool isPrintableAscii(unsigned char byte) {
    return byte >= 0x20 && byte < 0x7F;
}

} // namespace

// Drops a half-read character without emitting U+FFFD, and a half-read OSC string without
// dispatching it.
void TerminalParser::reset() {
    _state = State::ground;
    _needed = 0;
    _clear();
    _osc.clear();
    _oscOverflow = false;
}

void TerminalParser::feed(const char* data, std::size_t length, TerminalParserHandler& handler) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const auto* end = p + length;
    while (p < end) {
        if (_state == State::ground && _needed == 0 && isPrintableAscii(*p)) {
            const auto* run = p;
            while (p < end && isPrintableAscii(*p))
                ++p;
            handler.printAscii(reinterpret_cast<const char*>(run), std::size_t(p - run));
            continue;
        }
        // At least three bytes must remain, so that the first read of *q stays inside the chunk.
        // `ESC [ 1 ; 3 1 m` gives the values 1 and 31 and a single dispatch. When the scan fails,
        // p still points at the ESC, and _advance() clears the half-filled _seq on reading it.
        if (_state == State::ground && _needed == 0 && *p == 0x1B && end - p > 2 && p[1] == '[') {
            // Fast path for a whole CSI sequence of parameters and a final byte inside this chunk (SGR and
            // cursor moves); anything else falls back to the state machine from the ESC.
            const auto* q = p + 2;
            _clear();
            if (*q >= 0x3C && *q <= 0x3F)
                _seq.privateMarker = char(*q++);
            while (q < end && ((*q >= '0' && *q <= '9') || *q == ';' || *q == ':'))
                _param(*q++);
            if (q < end && *q >= 0x40 && *q <= 0x7E) {
                _seq.final = char(*q);
                p = q + 1;
                handler.csiDispatch(_seq);
                continue;
            }
        }
        const unsigned char byte = *p;
        if (_needed > 0) {
            // E2 82 AC starts with 0x2, becomes 0x2 << 6 | 0x02 = 0x82, then 0x82 << 6 | 0x2C =
            // U+20AC. Narrowed bounds concern only the first continuation byte, hence the return
            // to 80-BF after it.
            if (byte >= _lower && byte <= _upper) {
                ++p;
                _codePoint = _codePoint << 6 | (byte & 0x3F);
                _lower = 0x80;
                _upper = 0xBF;
                if (--_needed == 0)
                    _advance(_codePoint, handler);
                continue;
            }
            // A broken sequence: one U+FFFD for what came so far, then this byte starts afresh.
            _needed = 0;
            // p has not moved, so the byte is read again with nothing pending: C3 41 yields U+FFFD
            // and then `A`.
            _advance(replacement, handler);
            continue;
        }
        ++p;
        if (byte < 0x80) {
            _advance(byte, handler);
        } else if (byte >= 0xC2 && byte <= 0xDF) {
            _codePoint = byte & 0x1F;
            _needed = 1;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            _codePoint = byte & 0x0F;
            _needed = 2;
            // E0 followed by a byte below A0 would encode a value under 0x800, and ED followed by
            // one above 9F a surrogate (D800-DFFF).
            _lower = byte == 0xE0 ? 0xA0 : 0x80;
            _upper = byte == 0xED ? 0x9F : 0xBF;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            _codePoint = byte & 0x07;
            _needed = 3;
            // F0 followed by a byte below 90 would encode a value under 0x10000, and F4 followed
            // by one above 8F a value past U+10FFFF.
            _lower = byte == 0xF0 ? 0x90 : 0x80;
            _upper = byte == 0xF4 ? 0x8F : 0xBF;
        } else {
            // Stray continuation bytes and the leads C0, C1 and F5-FF give one U+FFFD each. A raw
            // 9B is therefore no CSI; its UTF-8 form C2 9B is.
            _advance(replacement, handler);
        }
    }
}

void TerminalParser::_clear() {
    _seq = Sequence{};
    _tooManyIntermediates = false;
    _paramOverflow = false;
}

// Surplus intermediates are flagged, not stored. Dispatch then drops the sequence, since a
// shortened one could select a different command.
void TerminalParser::_collect(char32_t c) {
    if (_seq.intermediateCount < terminal_limits::maxIntermediates)
        _seq.intermediates[_seq.intermediateCount++] = char(c);
    else
        _tooManyIntermediates = true;
}

// The first character opens parameter 0 even when it is a separator: `;5` gives count 2 with
// values 0 and 5, and `4:3` sets bit 1 of subParameters.
void TerminalParser::_param(char32_t c) {
    if (_seq.count == 0)
        _seq.count = 1;
    if (c == ';' || c == ':') {
        // Inside this branch count is at most 31, so the shift stays within the 32-bit mask.
        if (_seq.count < terminal_limits::maxParameters) {
            if (c == ':')
                _seq.subParameters |= 1u << _seq.count;
            _seq.values[_seq.count++] = 0;
        } else {
            _paramOverflow = true;
        }
        return;
    }
    // Without this, digits after a refused separator would be appended to the 32nd parameter.
    if (_paramOverflow)
        return;
    std::uint16_t& value = _seq.values[_seq.count - 1];
    // At most 65535 * 10 + 9 = 655359, which fits an int. Once clamped, a value stays at 65535
    // whatever digits follow.
    const int next = value * 10 + int(c - '0');
    value =
        std::uint16_t(next > terminal_limits::maxParameterValue ? terminal_limits::maxParameterValue : next);
}

// Encodes the code point back to UTF-8, so the stored text is well formed even where the input was
// not: invalid bytes arrive here as U+FFFD.
void TerminalParser::_appendOsc(char32_t c) {
    if (_oscOverflow)
        return;
    char bytes[4];
    std::size_t n;
    if (c < 0x80) {
        bytes[0] = char(c);
        n = 1;
    } else if (c < 0x800) {
        bytes[0] = char(0xC0 | c >> 6);
        bytes[1] = char(0x80 | (c & 0x3F));
        n = 2;
    } else if (c < 0x10000) {
        bytes[0] = char(0xE0 | c >> 12);
        bytes[1] = char(0x80 | (c >> 6 & 0x3F));
        bytes[2] = char(0x80 | (c & 0x3F));
        n = 3;
    } else {
        bytes[0] = char(0xF0 | c >> 18);
        bytes[1] = char(0x80 | (c >> 12 & 0x3F));
        bytes[2] = char(0x80 | (c >> 6 & 0x3F));
        bytes[3] = char(0x80 | (c & 0x3F));
        n = 4;
    }
    // Tested with all n bytes before appending, so the text neither passes the limit nor ends
    // inside a character. On overflow the buffer is freed at once, and the flag refuses the rest
    // of the string.
    if (_osc.size() + n > terminal_limits::maxStringBytes) {
        _oscOverflow = true;
        _osc.clear();
        _osc.shrink_to_fit();
        return;
    }
    _osc.append(bytes, n);
}

void TerminalParser::_dispatchCsi(char32_t final, TerminalParserHandler& handler) {
    _state = State::ground;
    // Too many parameters do not stop the dispatch; the handler then gets the first 32.
    if (_tooManyIntermediates)
        return;
    _seq.final = char(final);
    handler.csiDispatch(_seq);
}

// The handler receives a view into _osc, which is cleared right afterwards, so it must copy what
// it keeps. A small buffer stays for the next string; a large one is given back.
void TerminalParser::_dispatchOsc(TerminalParserHandler& handler) {
    _state = State::ground;
    if (!_oscOverflow)
        handler.oscDispatch(_osc);
    _osc.clear();
    if (_osc.capacity() > 4096)
        _osc.shrink_to_fit();
    _oscOverflow = false;
}

void TerminalParser::_advance(char32_t c, TerminalParserHandler& handler) {
    // Transitions from any state.
    if (c == 0x1B) {
        if (_state == State::oscString)
            _dispatchOsc(handler); // ESC ends the string; ESC \ is then an empty escape
        _clear();
        _state = State::escape;
        return;
    }
    if (c == 0x18 || c == 0x1A) { // CAN, SUB: abandon any sequence
        // Unlike ESC, which dispatches an unfinished OSC string, these discard it.
        _osc.clear();
        _oscOverflow = false;
        _state = State::ground;
        return;
    }
    if (c >= 0x80 && c <= 0x9F) {
        switch (c) {
        case 0x9C: // ST
            if (_state == State::oscString)
                _dispatchOsc(handler);
            _state = State::ground;
            return;
        case 0x9B: // CSI
            _clear();
            _state = State::csiEntry;
            return;
        case 0x9D: // OSC
            _osc.clear();
            _oscOverflow = false;
            _state = State::oscString;
            return;
        case 0x90: // DCS
        case 0x98: // SOS
        case 0x9E: // PM
        case 0x9F: // APC
            _state = State::ignoredString;
            return;
        default:
            if (_state == State::oscString || _state == State::ignoredString)
                return; // other C1 controls inside a string are dropped
            _state = State::ground;
            handler.execute(c);
            return;
        }
    }

    switch (_state) {
    case State::ground:
        if (c < 0x20)
            handler.execute(c);
        else if (c != 0x7F)
            handler.print(c); // ASCII arrives here only right after a UTF-8 character
        return;

    case State::escape:
        if (c < 0x20) {
            handler.execute(c);
        } else if (c < 0x30) {
            _collect(c);
            _state = State::escapeIntermediate;
        } else if (c == '[') {
            _clear();
            _state = State::csiEntry;
        } else if (c == ']') {
            _osc.clear();
            _oscOverflow = false;
            _state = State::oscString;
        } else if (c == 'P' || c == 'X' || c == '^' || c == '_') {
            _state = State::ignoredString;
        } else if (c < 0x7F) {
            _seq.final = char(c);
            _state = State::ground;
            handler.escDispatch(_seq);
        } else if (c > 0x7F) {
            // Only U+00A0 and above get here, as C1 controls were handled earlier. The escape is
            // abandoned and the character printed.
            _state = State::ground;
            handler.print(c);
        }
        return;

    case State::escapeIntermediate:
        if (c < 0x20) {
            handler.execute(c);
        } else if (c < 0x30) {
            _collect(c);
        } else if (c < 0x7F) {
            _seq.final = char(c);
            _state = State::ground;
            if (!_tooManyIntermediates)
                handler.escDispatch(_seq);
        } else if (c > 0x7F) {
            _state = State::ground;
            handler.print(c);
        }
        return;

    case State::csiEntry:
    case State::csiParam:
        // C0 controls act inside a sequence without ending it: in `ESC [ 2 LF J` the line feed is
        // executed, then J is dispatched with parameter 2.
        if (c < 0x20) {
            handler.execute(c);
        } else if (c < 0x30) {
            _collect(c);
            _state = State::csiIntermediate;
        } else if ((c >= '0' && c <= '9') || c == ';' || c == ':') {
            _param(c);
            _state = State::csiParam;
        } else if (c < 0x40) { // '<' '=' '>' '?'
            // A marker counts only directly after CSI; `CSI 1 ? h` is swallowed whole.
            if (_state == State::csiEntry) {
                _seq.privateMarker = char(c);
                _state = State::csiParam;
            } else {
                _state = State::csiIgnore;
            }
        } else if (c < 0x7F) {
            _dispatchCsi(c, handler);
        } else if (c > 0x7F) {
            _state = State::csiIgnore;
        }
        return;

    case State::csiIntermediate:
        if (c < 0x20)
            handler.execute(c);
        else if (c < 0x30)
            _collect(c);
        else if (c < 0x40 || c > 0x7F)
            _state = State::csiIgnore;
        else if (c < 0x7F)
            _dispatchCsi(c, handler);
        return;

    // Waits for the final byte, so the rest of a malformed sequence is not printed as text.
    case State::csiIgnore:
        if (c < 0x20)
            handler.execute(c);
        else if (c >= 0x40 && c < 0x7F)
            _state = State::ground;
        return;

    case State::oscString:
        // BEL ends the string too. Other C0 controls reaching this state are dropped, not executed
        // as they are within a CSI sequence.
        if (c == 0x07)
            _dispatchOsc(handler);
        else if (c >= 0x20 && c != 0x7F)
            _appendOsc(c);
        return;

    // Only the transitions at the top (ESC, CAN, SUB, ST or another introducer) leave this state;
    // BEL does not.
    case State::ignoredString:
        return;
    }
}

} // namespace brisklane
