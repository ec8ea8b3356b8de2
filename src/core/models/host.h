#pragma once

#include "models/enums.h"
#include "models/ids.h"
#include "models/json.h"
#include "models/timestamp.h"

#include <QString>

#include <optional>

namespace brisklane {

// A saved SSH connection. Its JSON form is used unchanged by the vault and by phone sync.
struct Host {
    QString id = newId();
    QString name;
    QString host; // host name or address
    int port = 22;
    QString username;
    AuthType authType = AuthType::password;
    std::optional<QString> password;
    std::optional<QString> privateKey; // PEM or OpenSSH private key text
    std::optional<QString> privateKeyPassphrase;
    std::optional<QString> group;              // free-text group in the host list
    std::optional<QString> hostKeyFingerprint; // the pinned host key
    int keepAliveInterval = 10;                // seconds
    bool allowAi = false;                      // AI tools may use this host
    Timestamp updatedAt = Timestamp::now();

    // All fourteen keys in the saved order, null fields as null.
    Json toJson() const;
    // Throws Error when a required key is missing or a key holds a value of the wrong JSON type.
    static Host fromJson(const Json& object);

    friend bool operator==(const Host&, const Host&) = default;
};

} // namespace brisklane
