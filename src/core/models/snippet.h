#pragma once

#include "models/ids.h"
#include "models/json.h"

#include <QString>

#include <optional>

namespace brisklane {

// A saved command that can be typed into terminals.
struct Snippet {
    QString id = newId();
    QString name;
    QString command; // may hold several lines separated by line feeds
    std::optional<QString> description;
    bool runImmediately = true; // send a carriage return after the command

    // Calls f(key, value) for every saved field in the saved key order.
    template <typename F>
    void forEachField(F&& f) const {
        f("id", id);
        f("name", name);
        f("command", command);
        f("description", description);
        f("runImmediately", runImmediately);
    }

    Json toJson() const;
    // Throws Error on a missing required key or a wrong JSON type.
    static Snippet fromJson(const Json& object);

    friend bool operator==(const Snippet&, const Snippet&) = default;
};

} // namespace brisklane
