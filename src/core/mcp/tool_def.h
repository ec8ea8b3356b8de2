#pragma once

#include "models/json.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <variant>

namespace brisklane {

// What a tool's run gives: a text as it stands, or a JSON value that the registry writes indented.
using ToolOutput = std::variant<QString, Json>;

// What one call acts on, resolved once from its "host" or "terminal_id" before anything else happens: the
// prompt's label, the access checks, the session grant, the connection, redaction, the audit record and the
// run itself are all taken from this one value.
struct ToolTarget {
    QString hostId;               // empty for a call that names neither a host nor a terminal
    QString terminalId;           // set when the call names a terminal
    std::optional<QString> label; // the host's name
    QString client;               // the AI client making the call, as it named itself
};

// One tool that AI clients see over MCP.
struct ToolDef {
    QString name;
    QString description;
    std::function<Json()> schemaBuilder; // built afresh at each read, so the host list in it is current
    bool readOnlyHint = true;
    std::function<QCoro::Task<ToolOutput>(ToolTarget target, Json arguments)> run;
    std::function<std::optional<QString>(const Json& arguments)> summarize; // may be empty

    Json schema() const { return schemaBuilder(); }

    // {"name", "description", "inputSchema", "annotations": {"readOnlyHint", "destructiveHint"}}.
    Json toMcp() const {
        Json record = Json::object();
        record["name"] = name.toStdString();
        record["description"] = description.toStdString();
        record["inputSchema"] = schema();
        record["annotations"] = Json{{"readOnlyHint", readOnlyHint}, {"destructiveHint", !readOnlyHint}};
        return record;
    }
};

// The answer of ToolRegistry::call: an error flag and the text for the client.
struct ToolResult {
    bool isError = false;
    QString text;
    // The arguments do not fit the tool's schema (an undeclared name, a NUL in a command or path): nothing
    // ran and nothing was asked; the MCP server answers with a JSON-RPC "invalid params" error.
    bool invalidArguments = false;
};

} // namespace brisklane
