#pragma once

#include <cstddef>

namespace brisklane::terminal_limits {

// Hard limits of the terminal engine. Host output is outside input: every count or size it can choose is
// bounded here, so no byte sequence makes the engine allocate, loop or recurse without bound.

// Numeric parameters kept per control sequence; later ones are ignored.
constexpr int maxParameters = 32;
// A parameter's value is clamped to this (cursor moves, repeats and counts are bounded by the screen anyway).
constexpr int maxParameterValue = 65535;
// Intermediate bytes kept per sequence; a sequence with more is ignored as a whole.
constexpr int maxIntermediates = 2;
// OSC strings longer than this are ignored whole; DCS, SOS, PM and APC strings are never stored.
constexpr std::size_t maxStringBytes = 64 * 1024;
// Window title kept from OSC 0/2, in bytes of UTF-8 (cut at a character boundary).
constexpr std::size_t maxTitleBytes = 1024;
// Combining marks (and other zero-width code points) attached to one cell; further ones are dropped.
constexpr int maxCombiningMarks = 4;
// Screen size accepted by resize: at least two columns so that a wide character always fits.
constexpr int minColumns = 2;
constexpr int maxColumns = 1000;
constexpr int minRows = 1;
constexpr int maxRows = 500;
// Scrollback lines a terminal keeps at most, whatever the setting asks for.
constexpr int maxScrollbackLines = 100000;
// Answers to the host (device attributes, status reports) waiting to be taken; more are dropped.
constexpr std::size_t maxPendingAnswerBytes = 4096;
// Distinct attribute sets and distinct combining clusters held at once (cells refer to them by 16-bit ids).
constexpr std::size_t maxInternedEntries = 65536;

} // namespace brisklane::terminal_limits
