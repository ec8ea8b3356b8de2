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

// One tool that AI clients see over MCP.
struct ToolDef {
    QString name;
    QString description;
    std::function<Json()> schemaBuilder; // built afresh at each read, so the host list in it is current
    bool readOnlyHint = true;
    std::function<QCoro::Task<ToolOutput>(Json arguments)> run;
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
};

} // namespace brisklane
