/*
 * Encodes key presses, pastes and mouse actions as the bytes a terminal sends to its host.
 * `encodeKey` tries named keys first, then the application keypad, AltGr characters, Ctrl codes
 * and finally plain text, and that order decides which rule wins when several fit. `encodeMouse`
 * first drops actions the tracking mode does not report, then builds a button code and writes it
 * in the chosen encoding. No state is kept between calls; what the host switched on arrives in
 * `modes` or, for a paste, as a flag.
 */
#include "terminal/terminal_input.h"

namespace brisklane::terminal_input {

namespace {

constexpr char esc = '\x1B';

// xterm's modifier parameter: 1 + Shift 1 + Alt 2 + Ctrl 4.
int modifierParameter(Qt::KeyboardModifiers modifiers) {
    // Shift+Ctrl gives 1 + 1 + 4 = 6. With none of the three held the result is 1, which is why
    // callers test for more than 1 before adding the parameter.
    int m = 1;
    if (modifiers & Qt::ShiftModifier)
        m += 1;
    if (modifiers & Qt::AltModifier)
        m += 2;
    if (modifiers & Qt::ControlModifier)
        m += 4;
    return m;
}

// A cursor-style key: CSI X, SS3 X in application mode, CSI 1 ; m X with modifiers.
QByteArray cursorKey(char final, Qt::KeyboardModifiers modifiers, bool application) {
    const int m = modifierParameter(modifiers);
    // Modifiers win over application mode, since the SS3 form has no room for a parameter: Ctrl+Up
    // is ESC [1;5A in both modes.
    if (m > 1)
        return QByteArray("\x1B[1;") + QByteArray::number(m) + final;
    return QByteArray(1, esc) + (application ? 'O' : '[') + final;
}

// A function-style key: CSI n ~, CSI n ; m ~ with modifiers.
QByteArray tildeKey(int number, Qt::KeyboardModifiers modifiers) {
    // Delete alone is ESC [3~, with Shift ESC [3;2~.
    const int m = modifierParameter(modifiers);
    QByteArray out = QByteArray("\x1B[") + QByteArray::number(number);
    if (m > 1)
        out += ';' + QByteArray::number(m);
    return out + '~';
}

// F1-F4: SS3 P-S, or CSI 1 ; m P-S with modifiers.
QByteArray pfKey(char final, Qt::KeyboardModifiers modifiers) {
    const int m = modifierParameter(modifiers);
    if (m > 1)
        return QByteArray("\x1B[1;") + QByteArray::number(m) + final;
    return QByteArray("\x1BO") + final;
}

// The C0 control Ctrl makes of a key, or -1.
int controlCode(int key) {
    // Letters map to 1-26, so Ctrl+C gives 3. Qt's key codes do not depend on case, so one range
    // covers both.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return key - Qt::Key_A + 1;
    // The digits 2 to 8 stand in for the punctuation controls, which many keyboard layouts make
    // hard to reach; 2 gives NUL and 8 gives DEL.
    switch (key) {
    case Qt::Key_At:
    case Qt::Key_Space:
    case Qt::Key_2:
        return 0;
    case Qt::Key_BracketLeft:
    case Qt::Key_3:
        return 0x1B;
    case Qt::Key_Backslash:
    case Qt::Key_4:
        return 0x1C;
    case Qt::Key_BracketRight:
    case Qt::Key_5:
        return 0x1D;
    case Qt::Key_AsciiCircum:
    case Qt::Key_6:
        return 0x1E;
    case Qt::Key_Underscore:
    case Qt::Key_Minus:
    case Qt::Key_7:
        return 0x1F;
    case Qt::Key_Question:
    case Qt::Key_8:
        return 0x7F;
    default:
        return -1;
    }
}

std::optional<QByteArray> keypadApplicationKey(int key) {
    switch (key) {
    case Qt::Key_Enter:
        return QByteArray("\x1BOM");
    case Qt::Key_Asterisk:
        return QByteArray("\x1BOj");
    case Qt::Key_Plus:
        return QByteArray("\x1BOk");
    case Qt::Key_Comma:
        return QByteArray("\x1BOl");
    case Qt::Key_Minus:
        return QByteArray("\x1BOm");
    case Qt::Key_Period:
        return QByteArray("\x1BOn");
    case Qt::Key_Slash:
        return QByteArray("\x1BOo");
    case Qt::Key_Equal:
        return QByteArray("\x1BOX");
    default:
        // Digits run from 'p' for 0 to 'y' for 9, so keypad 5 sends ESC O u. For a key without a
        // code here, nullopt lets `encodeKey` carry on with its ordinary rules.
        if (key >= Qt::Key_0 && key <= Qt::Key_9)
            return QByteArray("\x1BO") + char('p' + (key - Qt::Key_0));
        return std::nullopt;
    }
}

QByteArray withAlt(QByteArray bytes, Qt::KeyboardModifiers modifiers) {
    if (modifiers & Qt::AltModifier)
        bytes.prepend(esc);
    return bytes;
}

} // namespace

std::optional<QByteArray> encodeKey(int key, Qt::KeyboardModifiers modifiers, const QString& text,
                                    const TerminalModes& modes) {
    const bool ctrl = modifiers & Qt::ControlModifier;
    const bool shift = modifiers & Qt::ShiftModifier;
    const bool alt = modifiers & Qt::AltModifier;
    const bool application = modes.cursorKeysApplication;

    // These keys are settled before `text` is looked at, because several of them, such as Tab,
    // Return and Escape, can also arrive with a control character as their text.
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
        // Empty rather than nullopt: the key is dealt with and there is nothing to send.
        return QByteArray();
    case Qt::Key_Up:
        return cursorKey('A', modifiers, application);
    case Qt::Key_Down:
        return cursorKey('B', modifiers, application);
    case Qt::Key_Right:
        return cursorKey('C', modifiers, application);
    case Qt::Key_Left:
        return cursorKey('D', modifiers, application);
    case Qt::Key_Home:
        return cursorKey('H', modifiers, application);
    case Qt::Key_End:
        return cursorKey('F', modifiers, application);
    case Qt::Key_Insert:
        return tildeKey(2, modifiers);
    case Qt::Key_Delete:
        return tildeKey(3, modifiers);
    case Qt::Key_PageUp:
        return tildeKey(5, modifiers);
    case Qt::Key_PageDown:
        return tildeKey(6, modifiers);
    case Qt::Key_F1:
        return pfKey('P', modifiers);
    case Qt::Key_F2:
        return pfKey('Q', modifiers);
    case Qt::Key_F3:
        return pfKey('R', modifiers);
    case Qt::Key_F4:
        return pfKey('S', modifiers);
    case Qt::Key_F5:
        // The numbers skip 16 and 22, as on DEC's terminals, so they cannot be computed from the
        // key code.
        return tildeKey(15, modifiers);
    case Qt::Key_F6:
        return tildeKey(17, modifiers);
    case Qt::Key_F7:
        return tildeKey(18, modifiers);
    case Qt::Key_F8:
        return tildeKey(19, modifiers);
    case Qt::Key_F9:
        return tildeKey(20, modifiers);
    case Qt::Key_F10:
        return tildeKey(21, modifiers);
    case Qt::Key_F11:
        return tildeKey(23, modifiers);
    case Qt::Key_F12:
        return tildeKey(24, modifiers);
    case Qt::Key_Escape:
        return withAlt(QByteArray(1, esc), modifiers);
    case Qt::Key_Tab:
        if (ctrl)
            return std::nullopt; // Ctrl+Tab switches tabs
        // Shift+Tab may arrive as Tab with Shift or as Backtab; both give the same bytes, and Alt
        // adds no prefix to them.
        return shift ? QByteArray("\x1B[Z") : withAlt(QByteArray("\t"), modifiers);
    case Qt::Key_Backtab:
        if (ctrl)
            return std::nullopt;
        return QByteArray("\x1B[Z");
    case Qt::Key_Backspace:
        // Plain Backspace sends DEL and Ctrl+Backspace sends BS, so the host can tell them apart.
        return withAlt(QByteArray(1, ctrl ? '\x08' : '\x7F'), modifiers);
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Qt names the keypad's key Enter and the main one Return, so only the former can take the
        // keypad form.
        if (key == Qt::Key_Enter && modes.keypadApplication && (modifiers & Qt::KeypadModifier))
            return QByteArray("\x1BOM");
        return withAlt(QByteArray(modes.newLine ? "\r\n" : "\r"), modifiers);
    default:
        break;
    }

    // Must come before the text rules, since a keypad digit also carries its digit as text. With
    // Ctrl or Alt held the key is treated like its counterpart on the main keyboard.
    if ((modifiers & Qt::KeypadModifier) && modes.keypadApplication && !ctrl && !alt) {
        if (auto bytes = keypadApplicationKey(key))
            return bytes;
    }
    // Has to precede the Ctrl branch, which would turn the character into a control code or refuse
    // it. Control characters are let through to that branch, so Ctrl+Alt+C without a printable
    // text still sends ESC and 0x03.
    if (ctrl && alt && !text.isEmpty() && text.front().unicode() >= 0x20 && text.front().unicode() != 0x7F) {
        // AltGr on Windows arrives as Ctrl+Alt with the character it makes ("@" on a German keyboard).
        return text.toUtf8();
    }
    if (ctrl) {
        // Ctrl+Shift with a letter belongs to the application (copy, paste, search, splits).
        if (shift && key >= Qt::Key_A && key <= Qt::Key_Z)
            return std::nullopt;
        const int code = controlCode(key);
        if (code >= 0)
            return withAlt(QByteArray(1, char(code)), modifiers);
        return std::nullopt;
    }
    QString typed = text;
    // Without a text, the key code itself serves when it is printable ASCII. Letter codes are
    // upper case, so Key_A gives "a" unless Shift is held.
    if (typed.isEmpty() && key >= 0x20 && key <= 0x7E) {
        const QChar c(key);
        typed = shift ? QString(c) : QString(c.toLower());
    }
    if (typed.isEmpty() || typed.front().unicode() < 0x20 || typed.front().unicode() == 0x7F)
        return std::nullopt;
    return withAlt(typed.toUtf8(), modifiers);
}

QByteArray encodePaste(const QString& text, bool bracketed) {
    QString normalised = text;
    // CR LF goes first: replacing lone LFs before it would turn each pair into two CRs, that is
    // two Enters.
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\r"));
    normalised.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    QByteArray bytes = normalised.toUtf8();
    if (!bracketed)
        return bytes;
    // Removing one marker can join the bytes around it into a new one: repeat until none is left.
    static const QByteArray endMarker("\x1B[201~");
    // With a marker placed inside another, as in ESC [20 ESC [201~ 1~ (without the spaces), the
    // first pass leaves a whole marker and the second removes it. Each pass shortens the text, so
    // the loop ends.
    while (bytes.contains(endMarker))
        bytes.replace(endMarker, QByteArray());
    return QByteArray("\x1B[200~") + bytes + endMarker;
}

namespace {

void appendUtf8Coordinate(QByteArray& out, int value) {
    // xterm's 1005 mode: the value (position + 32) as one UTF-8 character, at most 2047.
    value = std::min(value, 2047);
    // Values below 128 are one byte. Column 200 is sent as 201 + 32 = 233, which becomes C3 A9;
    // 2047 is the most two bytes can hold.
    if (value < 0x80) {
        out += char(value);
    } else {
        out += char(0xC0 | value >> 6);
        out += char(0x80 | (value & 0x3F));
    }
}

} // namespace

std::optional<QByteArray> encodeMouse(MouseAction action, MouseButton button, int column, int row,
                                      Qt::KeyboardModifiers modifiers, const TerminalModes& modes) {
    using Tracking = TerminalModes::MouseTracking;
    const Tracking tracking = modes.mouseTracking;
    if (tracking == Tracking::none)
        return std::nullopt;
    // Decides only whether to report. Presses and wheel steps pass in every tracking mode; motion
    // without a button passes only in `anyMotion`.
    switch (action) {
    case MouseAction::press:
    case MouseAction::wheelUp:
    case MouseAction::wheelDown:
        break;
    case MouseAction::release:
        if (tracking == Tracking::press)
            return std::nullopt;
        break;
    case MouseAction::motion:
        if (tracking == Tracking::anyMotion)
            break;
        if (tracking == Tracking::buttonMotion && button != MouseButton::none)
            break;
        return std::nullopt;
    }

    // Wheel steps replace the button's number, motion adds to it: dragging with the left button
    // gives 32, moving with none held gives 35.
    int code = int(button);
    if (action == MouseAction::wheelUp)
        code = 64;
    else if (action == MouseAction::wheelDown)
        code = 65;
    else if (action == MouseAction::motion)
        code += 32;
    const bool sgr = modes.mouseEncoding == TerminalModes::MouseEncoding::sgr;
    // Set before the modifiers are added, so that they survive: releasing with Ctrl held gives 3 +
    // 16 = 19.
    if (action == MouseAction::release && !sgr)
        code = 3; // the older encodings do not say which button went up
    if (tracking != Tracking::press) {
        // X10 compatibility mode (9) reports no modifiers.
        if (modifiers & Qt::ShiftModifier)
            code += 4;
        if (modifiers & Qt::AltModifier)
            code += 8;
        if (modifiers & Qt::ControlModifier)
            code += 16;
    }
    // Reports count from 1. A position left of or above the grid is reported as the first column
    // or row.
    const int x = std::max(0, column) + 1;
    const int y = std::max(0, row) + 1;

    switch (modes.mouseEncoding) {
    case TerminalModes::MouseEncoding::sgr:
        // The final letter tells press from release, so the code can keep the button: Ctrl with
        // the left button in the top left cell sends ESC [<16;1;1M, then ESC [<16;1;1m.
        return QByteArray("\x1B[<") + QByteArray::number(code) + ';' + QByteArray::number(x) + ';' +
               QByteArray::number(y) + (action == MouseAction::release ? 'm' : 'M');
    case TerminalModes::MouseEncoding::urxvt:
        return QByteArray("\x1B[") + QByteArray::number(code + 32) + ';' + QByteArray::number(x) + ';' +
               QByteArray::number(y) + 'M';
    case TerminalModes::MouseEncoding::utf8: {
        QByteArray out("\x1B[M");
        // The largest code is 65 + 28 = 93, so this stays below 128 and is a single byte in UTF-8
        // as well.
        out += char(code + 32);
        appendUtf8Coordinate(out, x + 32);
        appendUtf8Coordinate(out, y + 32);
        return out;
    }
    case TerminalModes::MouseEncoding::normal:
        break;
    }
    QByteArray out("\x1B[M");
    out += char(code + 32);
    // 223 + 32 = 255 is the largest value a byte holds; without the limit, column 224 would wrap
    // round to 0.
    out += char(std::min(x, 223) + 32);
    out += char(std::min(y, 223) + 32);
    return out;
}

} // namespace brisklane::terminal_input
