#pragma once

#include <QByteArray>

namespace brisklane::bench {

// 64 KiB of terminal output as a build log or `ls --color` would print: lines of ordinary text with some
// colour.
inline QByteArray terminalText() {
    QByteArray block;
    for (int i = 0; block.size() < 64 * 1024; ++i) {
        block += "src/core/ssh/file_" + QByteArray::number(i) + ".cpp:" + QByteArray::number(i * 7) +
                 ": \x1b[32mok\x1b[0m compiled in " + QByteArray::number(i % 97) +
                 " ms, nothing to report here at all\r\n";
    }
    return block;
}

} // namespace brisklane::bench
