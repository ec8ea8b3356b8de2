#include "models/host.h"

namespace brisklane {

namespace {
constexpr const char* record = "Host";
}

Json Host::toJson() const {
    Json object = recordToJson(*this);
    for (const char* key : localKeys)
        object.erase(key);
    return object;
}

Host Host::fromJson(const Json& object) {
    using namespace jsonfield;
    requireObject(object, record);
    Host h;
    if (auto id = optionalText(object, "id", record))
        h.id = *id;
    h.host = requiredText(object, "host", record);
    h.name = optionalText(object, "name", record).value_or(h.host);
    h.port = integerOr(object, "port", record, 22);
    h.username = requiredText(object, "username", record);
    if (auto type = optionalText(object, "authType", record))
        h.authType = enumFromName<AuthType>(type->toStdString()).value_or(AuthType::password);
    h.password = optionalText(object, "password", record);
    h.privateKey = optionalText(object, "privateKey", record);
    h.privateKeyPassphrase = optionalText(object, "privateKeyPassphrase", record);
    h.group = optionalText(object, "group", record);
    h.hostKeyFingerprint = optionalText(object, "hostKeyFingerprint", record);
    h.keepAliveInterval = integerOr(object, "keepAliveInterval", record, 10);
    h.allowAi = booleanOr(object, "allowAi", record, false);
    h.aiReadOnly = booleanOr(object, "aiReadOnly", record, false);
    h.jumpHostId = optionalText(object, "jumpHostId", record);
    h.sessionLog = booleanOr(object, "sessionLog", record, false);
    h.certificate = optionalText(object, "certificate", record);
    h.sessionRecording = booleanOr(object, "sessionRecording", record, false);
    h.aiAllowCommands = textList(object, "aiAllowCommands", record);
    h.aiDenyCommands = textList(object, "aiDenyCommands", record);
    // Missing or null: the time of reading. Text that is no time (or a local time that a clock change
    // skipped): the oldest time, so that such a copy never wins a merge against a dated one.
    if (auto updated = optionalText(object, "updatedAt", record))
        h.updatedAt = Timestamp::parse(*updated).value_or(Timestamp::oldest());
    return h;
}

} // namespace brisklane
