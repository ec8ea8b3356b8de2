#pragma once

#include "models/enums.h"
#include "models/ids.h"
#include "models/json.h"

#include <QString>

#include <optional>

namespace brisklane {

// A saved tunnel, carried by the SSH connection of host `hostId`.
struct PortForward {
    QString id = newId();
    QString hostId;
    ForwardType type = ForwardType::local;
    QString bindHost = QStringLiteral("127.0.0.1"); // address the listening side binds to
    int bindPort = 0;
    QString targetHost = QStringLiteral("localhost");
    int targetPort = 0;
    std::optional<QString> label;
    bool autoStart = false; // start when the app is unlocked

    // Calls f(key, value) for every saved field in the saved key order.
    template <typename F>
    void forEachField(F&& f) const {
        f("id", id);
        f("hostId", hostId);
        f("type", enumName(type));
        f("bindHost", bindHost);
        f("bindPort", bindPort);
        f("targetHost", targetHost);
        f("targetPort", targetPort);
        f("label", label);
        f("autoStart", autoStart);
    }

    // The one-line description shown in lists, e.g. "L 127.0.0.1:8080 -> localhost:80".
    QString summary() const;

    // All nine keys, whatever the type.
    Json toJson() const;
    // Throws Error on a missing required key, a wrong JSON type, or a "type" that names no ForwardType.
    static PortForward fromJson(const Json& object);

    friend bool operator==(const PortForward&, const PortForward&) = default;
};

} // namespace brisklane
