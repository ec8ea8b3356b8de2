/*
 * Turns a tunnel record into a list line and to and from JSON. Writing goes through the shared
 * recordToJson, while reading checks each field by hand and fills in defaults for optional ones.
 */
#include "models/port_forward.h"

#include "error.h"

namespace brisklane {

namespace {
constexpr const char* record = "PortForward";
}

QString PortForward::summary() const {
    switch (type) {
    case ForwardType::local:
        // The host and port texts go into one arg call, which substitutes in a single pass, so a
        // host containing "%2" is not itself expanded.
        return QStringLiteral("L %1:%2 -> %3:%4")
            .arg(bindHost, QString::number(bindPort), targetHost, QString::number(targetPort));
    case ForwardType::remote:
        return QStringLiteral("R remote:%1 -> %2:%3")
            .arg(QString::number(bindPort), targetHost, QString::number(targetPort));
    case ForwardType::dynamic:
        return QStringLiteral("D SOCKS5 %1:%2").arg(bindHost, QString::number(bindPort));
    }
    return {};
}

Json PortForward::toJson() const {
    return recordToJson(*this);
}

PortForward PortForward::fromJson(const Json& object) {
    using namespace jsonfield;
    requireObject(object, record);
    PortForward f;
    // Without a saved id the record keeps the fresh one from newId().
    if (auto id = optionalText(object, "id", record))
        f.id = *id;
    f.hostId = requiredText(object, "hostId", record);
    const QString type = requiredText(object, "type", record);
    const auto parsed = enumFromName<ForwardType>(type.toStdString());
    // At most 32 characters of the unknown name are quoted, which bounds the message.
    if (!parsed)
        throw Error(QStringLiteral("PortForward: unknown tunnel type \"%1\"").arg(type.left(32)));
    f.type = *parsed;
    f.bindHost = optionalText(object, "bindHost", record).value_or(QStringLiteral("127.0.0.1"));
    f.bindPort = requiredInteger(object, "bindPort", record);
    f.targetHost = optionalText(object, "targetHost", record).value_or(QStringLiteral("localhost"));
    f.targetPort = integerOr(object, "targetPort", record, 0);
    f.label = optionalText(object, "label", record);
    f.autoStart = booleanOr(object, "autoStart", record, false);
    return f;
}

} // namespace brisklane
