#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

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
// An array of texts; missing or null gives an empty list.
QStringList textList(const Json& object, const char* key, const char* record);

// Fails unless `value` is a JSON object.
void requireObject(const Json& value, const char* record);

Json text(const QString& value);
Json text(const std::optional<QString>& value);

} // namespace jsonfield

// How deeply arrays and objects may nest in JSON read from outside the process (requests, answers of other
// servers, files on disk). Nothing the app reads or writes comes near it. Copying and writing a JSON value
// recurse once per level, so a value nested thousands of levels deep would overflow the stack.
constexpr int maxJsonDepth = 64;

// Whether arrays and objects in the text nest deeper than `maxDepth` (brackets inside strings do not count).
bool jsonNestsTooDeep(QByteArrayView text, int maxDepth = maxJsonDepth);

// Parses JSON text from outside the process. Fails with Json::parse_error, as Json::parse does, when the text
// is not JSON or when arrays and objects nest deeper than `maxDepth`; the depth is checked on the text before
// any value is built.
Json parseJson(QByteArrayView text, int maxDepth = maxJsonDepth);
// The same, but gives a discarded value (`is_discarded()`) where parseJson fails.
Json parseJsonOrDiscarded(QByteArrayView text, int maxDepth = maxJsonDepth);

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
    void value(const QStringList& texts);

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
inline Json jsonValue(const QStringList& texts) {
    Json array = Json::array();
    for (const QString& text : texts)
        array.push_back(text.toStdString());
    return array;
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
