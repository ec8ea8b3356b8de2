/*
 * Reads typed fields out of JSON objects, parses text under a depth limit and writes compact JSON.
 * The field readers share one lookup and report a wrong type by throwing an Error with the record
 * and key. Text to be parsed first passes a bracket scan that needs no recursion, and only then
 * does nlohmann build a value from it. The writer appends to one string and places commas by two
 * flags, so its calls must follow document order: a key, then its value, and a close for each
 * open.
 */
#include "models/json.h"

#include "error.h"

#include <limits>

namespace brisklane {

namespace jsonfield {

namespace {

// Gives messages such as: Host: "port" must be an integer. The readers rely on it never returning,
// since they go straight on to extract the value as the type they tested for.
[[noreturn]] void typeError(const char* record, const char* key, const char* expected) {
    throw Error(QStringLiteral("%1: \"%2\" must be %3")
                    .arg(QLatin1String(record), QLatin1String(key), QLatin1String(expected)));
}

// Gives the value of `key`, or null when the key is missing.
const Json* find(const Json& object, const char* key) {
    const auto it = object.find(key);
    // An explicit null counts as missing too. The pointer leads into `object`, so it holds only
    // while that object lives unchanged.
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
    // Large unsigned values must be caught before the signed read below: 18446744073709551615 read
    // as int64 would become -1 and pass the range test.
    if (value->is_number_unsigned()) {
        if (value->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<int>::max()))
            typeError(record, key, "an integer in range");
        return int(value->get<std::uint64_t>());
    }
    // A number written with a fraction is refused even when whole: 22.0 is a float to nlohmann,
    // not an integer.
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
    // The fallback 0 is never used, because the key was found just above.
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
    // Integers pass as well, so 14 reads as 14.0.
    if (!value->is_number())
        typeError(record, key, "a number");
    return value->get<double>();
}

QStringList textList(const Json& object, const char* key, const char* record) {
    const Json* value = find(object, key);
    if (!value)
        return {};
    if (!value->is_array())
        typeError(record, key, "a list of texts");
    QStringList texts;
    for (const Json& item : *value) {
        // One item of another type, null included, fails the whole list instead of being skipped.
        if (!item.is_string())
            typeError(record, key, "a list of texts");
        texts.append(QString::fromStdString(item.get_ref<const std::string&>()));
    }
    return texts;
}

} // namespace jsonfield

namespace {

// The byte offset (from 1, as the parser counts) of the bracket that opens level `maxDepth` + 1, or 0 when
// the text nests no deeper than that. Brackets inside strings do not count. Up to the first place where the
// text stops being JSON, the levels counted here are exactly those the parser builds.
size_t tooDeepAt(QByteArrayView text, int maxDepth) {
    const char* const data = text.data();
    const qsizetype size = text.size();
    int depth = 0;
    bool inString = false;
    for (qsizetype i = 0; i < size; ++i) {
        const char c = data[i];
        if (inString) {
            if (c == '\\')
                ++i; // the escaped character cannot end the string
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            // With `maxDepth` 2, the text [[[ takes depth to 3 at index 2 and gives 3, while
            // [[],[]] never goes past 2 and gives 0.
            if (++depth > maxDepth)
                return size_t(i) + 1;
            break;
        case ']':
        case '}':
            --depth; // an unmatched bracket is a parse error at this very place
            break;
        default:
            break;
        }
    }
    return 0;
}

} // namespace

bool jsonNestsTooDeep(QByteArrayView text, int maxDepth) {
    return tooDeepAt(text, maxDepth) != 0;
}

Json parseJson(QByteArrayView text, int maxDepth) {
    // 101 is the id nlohmann gives its own syntax errors.
    if (const size_t at = tooDeepAt(text, maxDepth))
        throw Json::parse_error::create(
            101, at, "arrays and objects nest deeper than " + std::to_string(maxDepth) + " levels", nullptr);
    return Json::parse(text.cbegin(), text.cend());
}

Json parseJsonOrDiscarded(QByteArrayView text, int maxDepth) {
    if (tooDeepAt(text, maxDepth))
        return Json(Json::value_t::discarded);
    // The last argument turns exceptions off, so a syntax error also comes back as a discarded
    // value.
    return Json::parse(text.cbegin(), text.cend(), nullptr, false);
}

QByteArray toCompactJson(const Json& value) {
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

// Runs before each key, value and opening bracket. For {"a":1,"b":2}, the first key finds `_first`
// set and writes no comma, each value finds `_afterKey` set and only clears it, and the second key
// finds neither and writes the comma.
void JsonTextWriter::_separate() {
    if (_afterKey)
        _afterKey = false;
    else if (!_first)
        _out.push_back(',');
    _first = false;
}

void JsonTextWriter::_open(char bracket) {
    _separate();
    _out.push_back(bracket);
    _first = true;
}

// The closed container is itself a value of its parent, so `_first` becomes false even if it was
// empty. This is why one flag serves all nesting levels without a stack.
void JsonTextWriter::_close(char bracket) {
    _out.push_back(bracket);
    _first = false;
}

void JsonTextWriter::key(std::string_view name) {
    _separate();
    _string(name);
    _out.push_back(':');
    _afterKey = true;
}

void JsonTextWriter::value(const QString& text) {
    _separate();
    const QByteArray utf8 = text.toUtf8();
    _string(std::string_view(utf8.constData(), size_t(utf8.size())));
}

void JsonTextWriter::value(const std::optional<QString>& text) {
    if (text) {
        // The text overload does its own separating. Calling `_separate` before it as well would
        // clear `_afterKey` too early and put a comma between the key and its value.
        value(*text);
    } else {
        _separate();
        _out += "null";
    }
}

void JsonTextWriter::value(std::string_view text) {
    _separate();
    _string(text);
}

void JsonTextWriter::value(int number) {
    _separate();
    _out += std::to_string(number);
}

void JsonTextWriter::value(bool flag) {
    _separate();
    _out += flag ? "true" : "false";
}

void JsonTextWriter::value(double number) {
    _separate();
    _out += Json(number).dump(); // shortest round-trip form, with ".0" for whole numbers
}

void JsonTextWriter::value(const QStringList& texts) {
    // Opening the array handles the comma or key before it, and each item then separates itself,
    // so an empty list gives [].
    beginArray();
    for (const QString& text : texts)
        value(text);
    endArray();
}

// The escaping of nlohmann's serializer: the two mandatory escapes, short forms for five control
// characters, \u00xx for the other control characters; everything else (UTF-8 included) as it is.
void JsonTextWriter::_string(std::string_view utf8) {
    static constexpr char hex[] = "0123456789abcdef";
    _out.push_back('"');
    // Start of the run not yet copied. Plain characters are appended in whole runs: for a"b, the
    // quote at index 1 flushes a, moves the start to 2 and writes the escape, and the append after
    // the loop adds b.
    size_t plainFrom = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative, fail the test against
        // 0x20 and be escaped as control characters.
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        _out.append(utf8, plainFrom, i - plainFrom);
        plainFrom = i + 1;
        switch (c) {
        case '"':
            _out += "\\\"";
            break;
        case '\\':
            _out += "\\\\";
            break;
        case '\b':
            _out += "\\b";
            break;
        case '\f':
            _out += "\\f";
            break;
        case '\n':
            _out += "\\n";
            break;
        case '\r':
            _out += "\\r";
            break;
        case '\t':
            _out += "\\t";
            break;
        default:
            _out += "\\u00";
            _out.push_back(hex[c >> 4]);
            _out.push_back(hex[c & 0xf]);
        }
    }
    // When the last byte was escaped, `plainFrom` equals the size and this appends nothing.
    _out.append(utf8, plainFrom, utf8.size() - plainFrom);
    _out.push_back('"');
}

} // namespace brisklane
