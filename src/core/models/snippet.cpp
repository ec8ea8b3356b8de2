#include "models/snippet.h"

namespace brisklane {

namespace {
constexpr const char* record = "Snippet";
}

Json Snippet::toJson() const {
    using jsonfield::text;
    return Json{
        {"id", text(id)},
        {"name", text(name)},
        {"command", text(command)},
        {"description", text(description)},
        {"runImmediately", runImmediately},
    };
}

Snippet Snippet::fromJson(const Json& object) {
    using namespace jsonfield;
    requireObject(object, record);
    Snippet s;
    if (auto id = optionalText(object, "id", record))
        s.id = *id;
    s.name = requiredText(object, "name", record);
    s.command = requiredText(object, "command", record);
    s.description = optionalText(object, "description", record);
    s.runImmediately = booleanOr(object, "runImmediately", record, true);
    return s;
}

} // namespace brisklane
