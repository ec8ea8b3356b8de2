#include "models/json.h"

#include "error.h"

#include <limits>

namespace brisklane {

namespace jsonfield {

namespace {

[[noreturn]] void typeError(const char* record, const char* key, const char* expected) {
    throw Error(QStringLiteral("%1: \"%2\" must be %3")
                    .arg(QLatin1String(record), QLatin1String(key), QLatin1String(expected)));
}

// Gives the value of `key`, or null when the key is missing.
const Json* find(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

} // namespace

void requireObject(const Json& value, const char* record) {
    if (!value.is_object())
        throw Error(QStringLiteral("%1: expected a JSON object").arg(QLatin1String(record)));
}

QString requiredText(const Json& object, const char* key, const char* record) {
    const Json* value = find(object, key);
    if (!value)
        throw Error(QStringLiteral("%1: \"%2\" is missing").arg(QLatin1String(record), QLatin1String(key)));
    if (!value->is_string())
        typeError(record, key, "text");
    return QString::fromStdString(value->get_ref<const std::string&>());
}

std::optional<QString> optionalText(const Json& object, const char* key, const char* record) {
    const Json* value = find(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        typeError(record, key, "text");
    return QString::fromStdString(value->get_ref<const std::string&>());
}

int integerOr(const Json& object, const char* key, const char* record, int fallback) {
    const Json* value = find(object, key);
    if (!value)
        return fallback;
    if (value->is_number_unsigned()) {
        if (value->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<int>::max()))
            typeError(record, key, "an integer in range");
        return int(value->get<std::uint64_t>());
    }
    if (!value->is_number_integer())
        typeError(record, key, "an integer");
    const auto number = value->get<std::int64_t>();
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        typeError(record, key, "an integer in range");
    return int(number);
}

int requiredInteger(const Json& object, const char* key, const char* record) {
    if (!find(object, key))
        throw Error(QStringLiteral("%1: \"%2\" is missing").arg(QLatin1String(record), QLatin1String(key)));
    return integerOr(object, key, record, 0);
}

bool booleanOr(const Json& object, const char* key, const char* record, bool fallback) {
    const Json* value = find(object, key);
    if (!value)
        return fallback;
    if (!value->is_boolean())
        typeError(record, key, "true or false");
    return value->get<bool>();
}

double numberOr(const Json& object, const char* key, const char* record, double fallback) {
    const Json* value = find(object, key);
    if (!value)
        return fallback;
    if (!value->is_number())
        typeError(record, key, "a number");
    return value->get<double>();
}

Json text(const QString& value) {
    return value.toStdString();
}

Json text(const std::optional<QString>& value) {
    return value ? Json(value->toStdString()) : Json(nullptr);
}

} // namespace jsonfield

QByteArray toCompactJson(const Json& value) {
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

} // namespace brisklane
