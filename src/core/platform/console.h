#pragma once

namespace brisklane::platform {

// Gives a GUI program somewhere to write its diagnostics. On Windows a GUI program starts without a console:
// this attaches to the console of the process that started it (a terminal), or, when there is none and a
// debugger is attached, opens one of its own, and points standard output and standard error at it. Elsewhere
// the streams already go where the launching process put them, and nothing is done. True when a console was
// attached or opened. Call once, before anything is written to the streams.
bool attachConsoleForDiagnostics();

} // namespace brisklane::platform
