#pragma once

#include "terminal/terminal_emulator.h"

#include <QByteArray>
#include <QString>
#include <Qt>

#include <optional>

namespace brisklane::terminal_input {

// What a terminal sends to the host for the user's keys, mouse and pastes, in xterm's established forms.
// Pure functions of the event and the modes the host switched on; the view decides when to call them.

// Bytes for a key press: text as UTF-8; Ctrl with a letter or one of @ [ \ ] ^ _ ? as a C0 control; Alt as
// an ESC prefix (Ctrl+Alt with a character, which is AltGr on Windows, sends the character); cursor keys,
// Home and End as CSI or SS3 (cursor-key application mode) with xterm's modifier parameter; Insert, Delete,
// PageUp, PageDown and F5-F12 as CSI n ~; F1-F4 as SS3 P-S; the keypad in keypad application mode as SS3.
// Empty for a lone modifier key. Nothing (nullopt) for keys a terminal leaves to the application around it:
// Ctrl+Shift with a letter, Ctrl+Tab, and keys it has no encoding for.
std::optional<QByteArray> encodeKey(int key, Qt::KeyboardModifiers modifiers, const QString& text,
                                    const TerminalModes& modes);

// Pasted text as it is sent: line breaks (CR LF, LF) become CR as typed Enter does; in bracketed-paste mode
// the text is wrapped in ESC [200~ ... ESC [201~ and every end marker inside it is removed first, so pasted
// text cannot end the bracket early and run the rest as typed commands.
QByteArray encodePaste(const QString& text, bool bracketed);

enum class MouseAction { press, release, motion, wheelUp, wheelDown };
enum class MouseButton { left = 0, middle = 1, right = 2, none = 3 };

// A mouse report for a cell (0-based column and row), or nothing when the host's tracking mode does not ask
// for this action (release needs 1000 or above, motion 1002 with a button held or 1003). Encodings: X10
// (ESC [ M and three bytes; positions above 223 are clamped), UTF-8 (1005), SGR (1006: ESC [ < b ; x ; y M
// or m) and urxvt (1015). Modifiers add 4 (Shift), 8 (Alt) and 16 (Ctrl) to the button code.
std::optional<QByteArray> encodeMouse(MouseAction action, MouseButton button, int column, int row,
                                      Qt::KeyboardModifiers modifiers, const TerminalModes& modes);

} // namespace brisklane::terminal_input
