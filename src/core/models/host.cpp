#include "models/host.h"

namespace brisklane {

namespace {
constexpr const char* record = "Host";
}

Json Host::toJson() const {
    return recordToJson(*this);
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
    if (auto updated = optionalText(object, "updatedAt", record)) {
        if (auto parsed = Timestamp::parse(*updated))
            h.updatedAt = *parsed;
    }
    return h;
}

} // namespace brisklane
