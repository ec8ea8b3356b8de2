#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace brisklane {

// Every saved format keeps its keys in the order they were written, so the ordered flavour is used
// throughout.
using Json = nlohmann::ordered_json;

// Strict readers of one field of a JSON object, shared by the records. A key that is missing or null gives
// the fallback (or fails, for a required key); a key of another JSON type than asked for fails with an Error
// naming the record and the key. Text never enters the message, so a secret field cannot leak through it.
namespace jsonfield {

QString requiredText(const Json& object, const char* key, const char* record);
std::optional<QString> optionalText(const Json& object, const char* key, const char* record);
int integerOr(const Json& object, const char* key, const char* record, int fallback);
int requiredInteger(const Json& object, const char* key, const char* record);
bool booleanOr(const Json& object, const char* key, const char* record, bool fallback);
double numberOr(const Json& object, const char* key, const char* record, double fallback);

// Fails unless `value` is a JSON object.
void requireObject(const Json& value, const char* record);

Json text(const QString& value);
Json text(const std::optional<QString>& value);

} // namespace jsonfield

// Compact JSON text in UTF-8. Text that is not valid UTF-8 is replaced rather than refused.
QByteArray toCompactJson(const Json& value);

} // namespace brisklane
