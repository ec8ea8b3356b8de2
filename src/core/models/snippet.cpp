/*
 * Saves and loads command snippets as JSON, with a field check on reading.
 */
#include "models/snippet.h"

namespace brisklane {

namespace {
constexpr const char* record = "Snippet";
}

Json Snippet::toJson() const {
    return recordToJson(*this);
}

Snippet Snippet::fromJson(const Json& object) {
    using namespace jsonfield;
    requireObject(object, record);
    Snippet s;
    // A record without an id keeps the one newId() gave it, so reading it twice gives different
    // ids.
    if (auto id = optionalText(object, "id", record))
        s.id = *id;
    s.name = requiredText(object, "name", record);
    s.command = requiredText(object, "command", record);
    s.description = optionalText(object, "description", record);
    s.runImmediately = booleanOr(object, "runImmediately", record, true);
    return s;
}

} // namespace brisklane
