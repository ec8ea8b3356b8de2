// Fuzz target for the terminal engine: host output, random resizes and every read a view makes (the shell's
// command marks included).
//
// Input: two bytes of initial size (columns, rows), then host output. The byte pair FE FF followed by two
// more bytes resizes the terminal there (FE FF is never valid UTF-8, so the output around it stays
// meaningful). Built with clang -fsanitize=fuzzer,address,undefined by scripts/fuzz; corpus_main.cpp runs the
// committed corpus through the same function in ordinary test builds.

#include "terminal/terminal_emulator.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

void readEverything(brisklane::TerminalEmulator& term) {
    std::size_t sink = 0;
    for (int i = 0; i < term.lineCount(); ++i) {
        for (const brisklane::TerminalCell& cell : term.line(i).cells) {
            sink += term.codePoints(cell).size();
            sink += term.attributes(cell.attributes).flags;
        }
    }
    sink += term.text({0, 0}, {term.lineCount(), term.columns()}).size();
    for (int r = 0; r < term.rows(); ++r)
        sink += term.rowText(r).size() + (term.isDamaged(r) ? 1 : 0);
    sink += term.takeAnswers().size() + term.title().size();
    for (const brisklane::TerminalCommand& command : term.commands())
        sink += term.commandText(command).size() + term.commandOutput(command).size();
    for (int i = 0; i < term.lineCount(); ++i)
        sink += (term.promptMark(i) ? 1 : 0) + (term.isTagged(i) ? 1 : 0);
    sink += std::size_t(term.nextPrompt(0).value_or(0) + term.previousPrompt(term.lineCount()).value_or(0));
    sink += term.workingDirectory().path.size();
    term.clearDamage();
    if (sink == std::size_t(-1))
        __builtin_trap(); // keeps the reads from being optimised away
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    // Sizes stay small enough for many runs a second; the limits themselves are covered by the unit tests.
    brisklane::TerminalEmulator term(data[0] % 133, data[1] % 50, 64);
    std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
    while (!rest.empty()) {
        const std::size_t marker = rest.find("\xFE\xFF");
        term.feed(rest.substr(0, marker));
        if (marker == std::string_view::npos || marker + 4 > rest.size())
            break;
        term.resize(static_cast<unsigned char>(rest[marker + 2]),
                    static_cast<unsigned char>(rest[marker + 3]));
        readEverything(term);
        rest.remove_prefix(marker + 4);
    }
    readEverything(term);
    return 0;
}
