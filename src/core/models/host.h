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
    // Kept on this computer only (the vault saves it after the fourteen shared keys; a phone never sees it).
    bool aiReadOnly = false;            // with allowAi: only the tools that change nothing may use this host
    std::optional<QString> jumpHostId;  // the saved host whose connection carries this one's, if any
    bool sessionLog = false;            // terminals of this host write their output to a log file
    std::optional<QString> certificate; // OpenSSH certificate of privateKey (a "-cert.pub" line), if any
    bool sessionRecording = false;      // terminals of this host record themselves (asciicast files)
    // Glob rules for the commands AI tools run here (CommandRules): run without asking, always refuse.
    QStringList aiAllowCommands;
    QStringList aiDenyCommands;

    // Calls f(key, value) for every saved field in the saved key order.
    template <typename F>
    void forEachField(F&& f) const {
        f("id", id);
        f("name", name);
        f("host", host);
        f("port", port);
        f("username", username);
        f("authType", enumName(authType));
        f("password", password);
        f("privateKey", privateKey);
        f("privateKeyPassphrase", privateKeyPassphrase);
        f("group", group);
        f("hostKeyFingerprint", hostKeyFingerprint);
        f("keepAliveInterval", keepAliveInterval);
        f("allowAi", allowAi);
        f("updatedAt", updatedAt.toLocalIsoString());
        f("aiReadOnly", aiReadOnly);
        f("jumpHostId", jumpHostId);
        f("sessionLog", sessionLog);
        f("certificate", certificate);
        f("sessionRecording", sessionRecording);
        f("aiAllowCommands", aiAllowCommands);
        f("aiDenyCommands", aiDenyCommands);
    }

    // The keys that only this computer keeps, after the shared ones.
    static constexpr const char* localKeys[] = {"aiReadOnly",    "jumpHostId",       "sessionLog",
                                                "certificate",   "sessionRecording", "aiAllowCommands",
                                                "aiDenyCommands"};

    // The fourteen shared keys in the saved order, null fields as null: the form a phone receives. The vault
    // saves every field of `forEachField`.
    Json toJson() const;
    // Takes the fields that only this computer keeps from `local`, for a copy that came from elsewhere.
    void keepLocalFields(const Host& local) {
        aiReadOnly = local.aiReadOnly;
        jumpHostId = local.jumpHostId;
        sessionLog = local.sessionLog;
        certificate = local.certificate;
        sessionRecording = local.sessionRecording;
        aiAllowCommands = local.aiAllowCommands;
        aiDenyCommands = local.aiDenyCommands;
    }
    // Throws Error when a required key is missing or a key holds a value of the wrong JSON type.
    static Host fromJson(const Json& object);

    friend bool operator==(const Host&, const Host&) = default;
};

} // namespace brisklane
