#include "mcp/config_dir.h"
#include "mcp_bridge.h"
#include "platform/binary_stdio.h"
#include "stdin_reader.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

// brisklane-mcp: started by an AI application with no arguments; speaks MCP on standard input and output
// (one JSON-RPC message per line) and forwards every message to the running Brisklane app over HTTP.
// Standard output carries protocol messages only.

namespace {

// Above the app's own request-body limit, so the app's answer to an oversized message stays the one the
// client sees; beyond this a line is not kept in memory at all.
constexpr qsizetype maxLineBytes = 16 * 1024 * 1024;

void writeLine(const QByteArray& line) {
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    // Messages pass byte for byte: no "\r" added before a line break or taken from one, no end at Ctrl-Z.
    brisklane::platform::useBinaryStandardStreams();
    QCoreApplication app(argc, argv);

    brisklane::McpBridge bridge(QDir(brisklane::configDir()).filePath(QStringLiteral("mcp.json")), writeLine);
    brisklane::StdinReader reader(stdin, maxLineBytes);
    QObject::connect(&reader, &brisklane::StdinReader::lineRead, &bridge, &brisklane::McpBridge::handleLine);
    QObject::connect(&reader, &brisklane::StdinReader::lineTooLong, &bridge,
                     &brisklane::McpBridge::rejectLongLine);
    QObject::connect(&reader, &brisklane::StdinReader::closed, &bridge, &brisklane::McpBridge::inputClosed);
    QObject::connect(&bridge, &brisklane::McpBridge::finished, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    reader.start();
    return app.exec();
}
