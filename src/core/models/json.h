#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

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

// Writes compact JSON text straight into a buffer, with the same escaping as toCompactJson but without
// building a document first: the vault of ten thousand hosts is encoded this way in a few milliseconds.
// Records describe their fields once (`forEachField`), and both this writer and `toJson` walk them.
class JsonTextWriter {
public:
    void beginObject() { _open('{'); }
    void endObject() { _close('}'); }
    void beginArray() { _open('['); }
    void endArray() { _close(']'); }
    void key(std::string_view name);

    void value(const QString& text);
    void value(const std::optional<QString>& text);
    void value(std::string_view text);
    void value(int number);
    void value(bool flag);
    void value(double number);

    template <typename T>
    void field(std::string_view name, const T& v) {
        key(name);
        value(v);
    }

    const std::string& text() const { return _out; }

private:
    void _separate();
    void _open(char bracket);
    void _close(char bracket);
    void _string(std::string_view utf8);

    std::string _out;
    bool _first = true; // no value yet in the innermost object or array
    bool _afterKey = false;
};

// The JSON value of one field, for `toJson`.
inline Json jsonValue(const QString& text) {
    return text.toStdString();
}
inline Json jsonValue(const std::optional<QString>& text) {
    return text ? Json(text->toStdString()) : Json();
}
inline Json jsonValue(std::string_view text) {
    return std::string(text);
}
inline Json jsonValue(int number) {
    return number;
}
inline Json jsonValue(bool flag) {
    return flag;
}
inline Json jsonValue(double number) {
    return number;
}

// Builds the JSON object of a record from its `forEachField`.
template <typename Record>
Json recordToJson(const Record& record) {
    Json object = Json::object();
    record.forEachField([&](const char* name, const auto& v) { object[name] = jsonValue(v); });
    return object;
}

template <typename Record>
void writeRecord(JsonTextWriter& writer, const Record& record) {
    writer.beginObject();
    record.forEachField([&](const char* name, const auto& v) { writer.field(name, v); });
    writer.endObject();
}

} // namespace brisklane
