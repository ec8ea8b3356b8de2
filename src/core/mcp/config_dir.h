#pragma once

#include <QString>

namespace brisklane {

// The per-user configuration directory that holds mcp.json and audit.jsonl: USERPROFILE, else HOME, else the
// current directory, joined with ".brisklane". Created with every missing level on each call.
QString configDir();

} // namespace brisklane
