/*
 * Checks the bytes a terminal program receives for key presses, pastes and mouse events. Table
 * rows pair an event and the terminal state it happens in with the expected bytes; the tests pass
 * them to encodeKey, encodePaste or encodeMouse and compare both sides through printable, so that
 * a failure can be read. For keys and the mouse, a missing value means the event is not sent to
 * the program at all.
 */
#include "terminal/terminal_input.h"

#include <gtest/gtest.h>

using namespace brisklane;
using namespace brisklane::terminal_input;

namespace {

struct KeyCase {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    const char* text;
    bool application; // cursor-key and keypad application modes
    // No value means the key is left to the app; an empty array means it is taken but sends
    // nothing, as for Shift alone.
    std::optional<QByteArray> bytes;
};

// Stops at the first zero byte, so the row that expects NUL builds its QByteArray with an explicit
// length.
QByteArray b(const char* bytes) {
    return QByteArray(bytes);
}

// Writes 0x1B as ESC, 0x03 as ^3 and 0x7F as ^127; bytes from 0x80 up stay as they are. A missing
// value gets its own words, so it cannot equal the empty text of an empty array.
std::string printable(const std::optional<QByteArray>& bytes) {
    if (!bytes)
        return "(not translated)";
    std::string out;
    for (const char c : *bytes) {
        // ESC is tested first, as it would otherwise print as ^27. The cast in the next test
        // matters where char is signed: 0xC3 would be negative and pass for a control byte.
        if (c == '\x1B')
            out += "ESC";
        else if (std::uint8_t(c) < 0x20 || c == 0x7F)
            out += "^" + std::to_string(int(std::uint8_t(c)));
        else
            out += c;
    }
    return out;
}

} // namespace

// Ctrl keeps the low five bits of the character: C is 0x43 and gives 0x03, [ is 0x5B and gives
// 0x1B. Alt puts ESC in front, so Ctrl+Alt+C gives ESC and 0x03. If Ctrl+Alt arrives with a
// printable character, as AltGr can, that character goes out alone.
TEST(TerminalInput, KeysAreEncodedAsXtermDoes) {
    const Qt::KeyboardModifiers none;
    const auto ctrl = Qt::ControlModifier;
    const auto shift = Qt::ShiftModifier;
    const auto alt = Qt::AltModifier;
    const auto keypad = Qt::KeypadModifier;
    // Modified cursor and function keys carry 1 plus 1 for Shift, 2 for Alt and 4 for Ctrl:
    // Ctrl+Left has 5, Ctrl+Alt+Shift+Right has 8. This form also holds in application mode, where
    // a plain arrow changes from ESC [ to ESC O. Application keypad keys send ESC O and the
    // character's code plus 0x40: 5 is 0x35 and becomes u, 0x75.
    const KeyCase cases[] = {
        {"letter", Qt::Key_A, none, "a", false, b("a")},
        {"capital", Qt::Key_A, shift, "A", false, b("A")},
        {"utf8 text", Qt::Key_unknown, none, "\xC3\xA9", false, b("\xC3\xA9")},
        {"alt letter is ESC prefixed", Qt::Key_X, alt, "x", false, b("\x1Bx")},
        {"ctrl c", Qt::Key_C, ctrl, "\x03", false, b("\x03")},
        {"ctrl c without text", Qt::Key_C, ctrl, "", false, b("\x03")},
        {"ctrl alt c", Qt::Key_C, ctrl | alt, "", false, b("\x1B\x03")},
        {"altgr as ctrl alt with its character", Qt::Key_Q, ctrl | alt, "@", false, b("@")},
        {"ctrl space is NUL", Qt::Key_Space, ctrl, "", false, QByteArray(1, '\0')},
        {"ctrl [ is ESC", Qt::Key_BracketLeft, ctrl, "", false, b("\x1B")},
        {"ctrl backslash", Qt::Key_Backslash, ctrl, "", false, b("\x1C")},
        {"ctrl ]", Qt::Key_BracketRight, ctrl, "", false, b("\x1D")},
        {"ctrl underscore", Qt::Key_Underscore, ctrl | shift, "", false, b("\x1F")},
        {"ctrl shift letter is left to the app", Qt::Key_C, ctrl | shift, "", false, std::nullopt},
        {"ctrl tab is left to the app", Qt::Key_Tab, ctrl, "", false, std::nullopt},
        {"enter", Qt::Key_Return, none, "\r", false, b("\r")},
        {"alt enter", Qt::Key_Return, alt, "\r", false, b("\x1B\r")},
        {"tab", Qt::Key_Tab, none, "\t", false, b("\t")},
        {"shift tab", Qt::Key_Backtab, shift, "", false, b("\x1B[Z")},
        {"backspace is DEL", Qt::Key_Backspace, none, "\x08", false, b("\x7F")},
        {"ctrl backspace is BS", Qt::Key_Backspace, ctrl, "", false, b("\x08")},
        {"alt backspace", Qt::Key_Backspace, alt, "", false, b("\x1B\x7F")},
        {"escape", Qt::Key_Escape, none, "\x1B", false, b("\x1B")},
        {"up", Qt::Key_Up, none, "", false, b("\x1B[A")},
        {"down in application mode", Qt::Key_Down, none, "", true, b("\x1BOB")},
        {"right", Qt::Key_Right, none, "", false, b("\x1B[C")},
        {"left in application mode", Qt::Key_Left, none, "", true, b("\x1BOD")},
        {"ctrl left", Qt::Key_Left, ctrl, "", false, b("\x1B[1;5D")},
        {"shift up ignores application mode", Qt::Key_Up, shift, "", true, b("\x1B[1;2A")},
        {"ctrl alt shift right", Qt::Key_Right, ctrl | alt | shift, "", false, b("\x1B[1;8C")},
        {"home", Qt::Key_Home, none, "", false, b("\x1B[H")},
        {"end in application mode", Qt::Key_End, none, "", true, b("\x1BOF")},
        {"ctrl end", Qt::Key_End, ctrl, "", false, b("\x1B[1;5F")},
        {"insert", Qt::Key_Insert, none, "", false, b("\x1B[2~")},
        {"delete", Qt::Key_Delete, none, "", false, b("\x1B[3~")},
        {"page up", Qt::Key_PageUp, none, "", false, b("\x1B[5~")},
        {"page down", Qt::Key_PageDown, none, "", false, b("\x1B[6~")},
        {"ctrl page down", Qt::Key_PageDown, ctrl, "", false, b("\x1B[6;5~")},
        {"f1", Qt::Key_F1, none, "", false, b("\x1BOP")},
        {"f4", Qt::Key_F4, none, "", false, b("\x1BOS")},
        {"shift f1", Qt::Key_F1, shift, "", false, b("\x1B[1;2P")},
        {"f5", Qt::Key_F5, none, "", false, b("\x1B[15~")},
        {"f6", Qt::Key_F6, none, "", false, b("\x1B[17~")},
        {"f10", Qt::Key_F10, none, "", false, b("\x1B[21~")},
        {"f11", Qt::Key_F11, none, "", false, b("\x1B[23~")},
        {"ctrl f12", Qt::Key_F12, ctrl, "", false, b("\x1B[24;5~")},
        {"keypad digit", Qt::Key_5, keypad, "5", false, b("5")},
        {"keypad digit in application mode", Qt::Key_5, keypad, "5", true, b("\x1BOu")},
        {"keypad enter in application mode", Qt::Key_Enter, keypad, "\r", true, b("\x1BOM")},
        {"keypad minus in application mode", Qt::Key_Minus, keypad, "-", true, b("\x1BOm")},
        {"keypad enter", Qt::Key_Enter, keypad, "\r", false, b("\r")},
        {"a modifier alone sends nothing", Qt::Key_Shift, shift, "", false, QByteArray()},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalModes modes;
        // One flag sets both modes, so the arrow rows also run with the keypad mode on, and the
        // keypad rows with the cursor mode on.
        modes.cursorKeysApplication = c.application;
        modes.keypadApplication = c.application;
        const auto bytes = encodeKey(c.key, c.modifiers, QString::fromUtf8(c.text), modes);
        EXPECT_EQ(printable(bytes), printable(c.bytes));
    }
}

TEST(TerminalInput, NewLineModeSendsCrLf) {
    TerminalModes modes;
    modes.newLine = true;
    EXPECT_EQ(encodeKey(Qt::Key_Return, {}, QStringLiteral("\r"), modes), QByteArray("\r\n"));
}

TEST(TerminalInput, PasteConvertsLineBreaksAndKeepsTheBracketClosed) {
    // Both \n and \r\n become the CR that Enter sends. An end marker inside a bracketed paste
    // would close the bracket early, so markers are removed until none is left: taking the inner
    // one out of the "marker hidden in a marker" row joins the pieces around it into a new
    // ESC[201~, which has to go too.
    const struct {
        const char* name;
        const char* text;
        bool bracketed;
        const char* bytes;
    } cases[] = {
        {"plain", "ls -l\n", false, "ls -l\r"},
        {"crlf", "a\r\nb", false, "a\rb"},
        {"bracketed", "echo hi\n", true, "\x1B[200~echo hi\r\x1B[201~"},
        {"end marker removed", "a\x1B[201~rm -rf x\n", true, "\x1B[200~arm -rf x\r\x1B[201~"},
        {"marker hidden in a marker", "a\x1B[20\x1B[201~1~b", true, "\x1B[200~ab\x1B[201~"},
        {"unbracketed text is sent as it is", "a\x1B[201~b", false, "a\x1B[201~b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(printable(encodePaste(QString::fromUtf8(c.text), c.bracketed)),
                  printable(QByteArray(c.bytes)));
    }
}

TEST(TerminalInput, MouseReportsFollowTheTrackingModeAndEncoding) {
    using Tracking = TerminalModes::MouseTracking;
    using Encoding = TerminalModes::MouseEncoding;
    // In the normal encoding three bytes follow ESC [ M, each 32 plus a value. Positions count
    // from zero here and from one in the bytes: column 4 is 32 + 5, a %, and row 2 is 32 + 3, a #.
    // A release has code 3 whatever the button. Ctrl adds 16, so a right press is 32 + 2 + 16, the
    // character 2. Column 300 is held at 0xFF.
    const struct {
        const char* name;
        // Decides what is reported at all: press has no releases, pressRelease no motion,
        // buttonMotion no hovering without a button.
        Tracking tracking;
        // sgr writes decimals and ends in M for a press and m for a release, so a release can keep
        // its button number. urxvt writes decimals too, with 32 added to the button. utf8 sends
        // 199 + 1 + 32 = 232 as U+00E8, the bytes C3 A8.
        Encoding encoding;
        // Motion adds 32 to the button: a left drag is 0 + 32 = 32, hovering without a button 3 +
        // 32 = 35. The wheel has codes 64 for up and 65 for down.
        MouseAction action;
        MouseButton button;
        int column;
        int row;
        Qt::KeyboardModifiers modifiers;
        std::optional<QByteArray> bytes;
    } cases[] = {
        {"no tracking",
         Tracking::none,
         Encoding::normal,
         MouseAction::press,
         MouseButton::left,
         0,
         0,
         {},
         std::nullopt},
        {"x10 press",
         Tracking::pressRelease,
         Encoding::normal,
         MouseAction::press,
         MouseButton::left,
         4,
         2,
         {},
         b("\x1B[M %#")},
        {"x10 release",
         Tracking::pressRelease,
         Encoding::normal,
         MouseAction::release,
         MouseButton::left,
         4,
         2,
         {},
         b("\x1B[M#%#")},
        {"press-only mode has no release",
         Tracking::press,
         Encoding::normal,
         MouseAction::release,
         MouseButton::left,
         4,
         2,
         {},
         std::nullopt},
        {"ctrl right press", Tracking::pressRelease, Encoding::normal, MouseAction::press, MouseButton::right,
         0, 0, Qt::ControlModifier, b("\x1B[M2!!")},
        {"x10 clamps far positions",
         Tracking::pressRelease,
         Encoding::normal,
         MouseAction::press,
         MouseButton::left,
         300,
         0,
         {},
         QByteArray("\x1B[M \xFF!")},
        {"sgr press",
         Tracking::pressRelease,
         Encoding::sgr,
         MouseAction::press,
         MouseButton::left,
         9,
         19,
         {},
         b("\x1B[<0;10;20M")},
        {"sgr release names the button",
         Tracking::pressRelease,
         Encoding::sgr,
         MouseAction::release,
         MouseButton::middle,
         9,
         19,
         {},
         b("\x1B[<1;10;20m")},
        {"sgr far position",
         Tracking::pressRelease,
         Encoding::sgr,
         MouseAction::press,
         MouseButton::left,
         499,
         0,
         {},
         b("\x1B[<0;500;1M")},
        {"sgr wheel up",
         Tracking::pressRelease,
         Encoding::sgr,
         MouseAction::wheelUp,
         MouseButton::none,
         0,
         0,
         {},
         b("\x1B[<64;1;1M")},
        {"sgr wheel down",
         Tracking::pressRelease,
         Encoding::sgr,
         MouseAction::wheelDown,
         MouseButton::none,
         0,
         0,
         {},
         b("\x1B[<65;1;1M")},
        {"motion without motion tracking",
         Tracking::pressRelease,
         Encoding::sgr,
         MouseAction::motion,
         MouseButton::left,
         1,
         1,
         {},
         std::nullopt},
        {"drag with button motion",
         Tracking::buttonMotion,
         Encoding::sgr,
         MouseAction::motion,
         MouseButton::left,
         1,
         1,
         {},
         b("\x1B[<32;2;2M")},
        {"hover needs any-motion",
         Tracking::buttonMotion,
         Encoding::sgr,
         MouseAction::motion,
         MouseButton::none,
         1,
         1,
         {},
         std::nullopt},
        {"hover with any-motion",
         Tracking::anyMotion,
         Encoding::sgr,
         MouseAction::motion,
         MouseButton::none,
         1,
         1,
         {},
         b("\x1B[<35;2;2M")},
        {"urxvt",
         Tracking::pressRelease,
         Encoding::urxvt,
         MouseAction::press,
         MouseButton::left,
         9,
         19,
         {},
         b("\x1B[32;10;20M")},
        {"utf8 far position",
         Tracking::pressRelease,
         Encoding::utf8,
         MouseAction::press,
         MouseButton::left,
         199,
         0,
         {},
         QByteArray("\x1B[M \xC3\xA8!")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalModes modes;
        modes.mouseTracking = c.tracking;
        modes.mouseEncoding = c.encoding;
        EXPECT_EQ(printable(encodeMouse(c.action, c.button, c.column, c.row, c.modifiers, modes)),
                  printable(c.bytes));
    }
}
