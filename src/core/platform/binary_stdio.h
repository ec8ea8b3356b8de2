#pragma once

namespace brisklane::platform {

// Puts standard input and standard output in binary mode. On Windows the C runtime opens them in text mode,
// which turns every "\n" written into "\r\n", drops the "\r" of every "\r\n" read and ends the input at the
// first Ctrl-Z byte; a program that speaks a byte protocol on its standard streams needs them unchanged.
// Nothing to do elsewhere. Call before the first read or write.
void useBinaryStandardStreams();

} // namespace brisklane::platform
