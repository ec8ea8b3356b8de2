/*
 * Seals and opens the JSON envelopes that a desktop and a phone exchange, and writes the pairing
 * URI that brings the key to the phone. `sealAs` draws a new salt and nonce and hands them to
 * `sealWith`, which derives the key, encrypts and wraps the result as JSON; `openAs` takes the
 * same steps backwards and checks them on the way. Both directions share `deriveKey` and `_aad`,
 * so the two devices must agree on them byte for byte.
 */
#include "sync/sync_protocol.h"

#include "models/json.h"
#include "security/crypto.h"

#include <chrono>

namespace brisklane {

namespace {

// Goes into every derived key: if the two devices differ in these bytes, no envelope opens.
const QByteArray hkdfInfo = QByteArrayLiteral("brisklane-sync-v2");

// Parses JSON text from the network; deeper nesting than the shared bound is refused like any other
// malformed text.
Json parseSyncJson(QByteArrayView text) {
    try {
        return parseJson(text);
    } catch (const Json::exception&) {
        throw Error(QStringLiteral("The sync data is not valid JSON"));
    }
}

// The reference points into `object`, so it is valid only while that object lives unchanged.
const std::string& requiredString(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        throw Error(QStringLiteral("The sync envelope has no text field \"") + QLatin1String(key) +
                    QStringLiteral("\""));
    return it->get_ref<const std::string&>();
}

} // namespace

QByteArray SyncProtocol::random(qsizetype n) {
    return crypto::secureRandom(n);
}

QString SyncProtocol::b64(QByteArrayView bytes) {
    return QString::fromLatin1(
        bytes.toByteArray().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QByteArray SyncProtocol::unb64(QStringView text) {
    QByteArray normal = text.toLatin1();
    for (char& c : normal) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    while (normal.endsWith('='))
        normal.chop(1);
    // Four characters carry three bytes, so 2 or 3 left over make a shorter last group, but a
    // single one holds just 6 bits and cannot make a byte.
    if (normal.size() % 4 == 1)
        throw Error(QStringLiteral("The sync data holds invalid base64"));
    // Puts the padding back: 22 characters (16 bytes) get two '=', 43 (32 bytes) get one, and the
    // outer % 4 gives none to a full last group.
    normal.append(QByteArray((4 - normal.size() % 4) % 4, '='));
    auto decoded = QByteArray::fromBase64Encoding(normal, QByteArray::Base64UrlEncoding |
                                                              QByteArray::AbortOnBase64DecodingErrors);
    // toLatin1 turns characters outside Latin-1 into '?', which the strict decoder refuses as well.
    if (!decoded)
        throw Error(QStringLiteral("The sync data holds invalid base64"));
    return std::move(decoded.decoded);
}

QString SyncProtocol::buildUri(const QStringList& addresses, int port, QByteArrayView key,
                               const QString& id) {
    return QStringLiteral("blsync://v2?a=") + addresses.join(QLatin1Char(',')) + QStringLiteral("&p=") +
           QString::number(port) + QStringLiteral("&i=") + id + QStringLiteral("&k=") + b64(key);
}

QByteArray SyncProtocol::deriveKey(QByteArrayView key, QByteArrayView salt) {
    return crypto::hkdfSha256(key, salt, hkdfInfo, crypto::aesKeySize);
}

QByteArray SyncProtocol::_aad(const QString& id, const char* direction) {
    // An id made by `b64` holds no '|', so the three parts cannot run into each other.
    return QByteArrayLiteral("bl-sync-v2|") + id.toUtf8() + '|' + QByteArray(direction);
}

QString SyncProtocol::createdAtText(Timestamp instant) {
    using namespace std::chrono;
    const auto micros = instant.instant();
    // floor rounds towards the past, so the time of day stays at 0 or above even before 1970.
    const auto day = floor<days>(micros);
    const year_month_day date{day};
    const hh_mm_ss<microseconds> time{micros - day};
    const auto fraction = time.subseconds().count(); // 0 .. 999,999
    char buffer[48];
    const int length =
        std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d.%03d", int(date.year()),
                      unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                      int(time.minutes().count()), int(time.seconds().count()), int(fraction / 1000));
    QString text = QString::fromLatin1(buffer, length);
    // A fraction of 120,045 has given .120 above and adds 045 here; 120,000 adds nothing.
    if (fraction % 1000 != 0)
        text += QString::asprintf("%03d", int(fraction % 1000));
    return text + QLatin1Char('Z');
}

Json SyncProtocol::payload(const QString& from, Json hosts, Json snippets, Timestamp now) {
    Json object = Json::object();
    object["v"] = version;
    object["from"] = from.toStdString();
    object["createdAt"] = createdAtText(now).toStdString();
    object["hosts"] = std::move(hosts);
    object["snippets"] = std::move(snippets);
    object["forwards"] = Json::array();
    return object;
}

QByteArray SyncProtocol::sealAs(const Json& payload, QByteArrayView key, const QString& id,
                                const char* direction) {
    QByteArray plaintext = toCompactJson(payload);
    QByteArray envelope = sealWith(plaintext, key, id, direction, random(saltSize), random(nonceSize));
    crypto::cleanse(plaintext);
    return envelope;
}

QByteArray SyncProtocol::sealWith(QByteArrayView plaintext, QByteArrayView key, const QString& id,
                                  const char* direction, QByteArrayView salt, QByteArrayView nonce) {
    QByteArray envelopeKey = deriveKey(key, salt);
    // The nonce travels unencrypted in front, because `openAs` needs it before it can decrypt.
    const QByteArray box =
        nonce.toByteArray() + crypto::aes256GcmSeal(envelopeKey, nonce, plaintext, _aad(id, direction));
    crypto::cleanse(envelopeKey);

    Json envelope = Json::object();
    envelope["v"] = version;
    envelope["salt"] = b64(salt).toStdString();
    envelope["box"] = b64(box).toStdString();
    return toCompactJson(envelope);
}

Json SyncProtocol::openAs(QByteArrayView text, QByteArrayView key, const QString& id, const char* direction) {
    const Json envelope = parseSyncJson(text);
    const auto v = envelope.is_object() ? envelope.find("v") : envelope.end();
    // The version is checked before the other fields, so an envelope of another format gives
    // SyncFormatError even when its salt or box is missing.
    if (!envelope.is_object() || v == envelope.end() || !v->is_number() || *v != version)
        throw SyncFormatError(QStringLiteral("Unsupported sync version"));

    const QByteArray salt = unb64(QString::fromStdString(requiredString(envelope, "salt")));
    const QByteArray box = unb64(QString::fromStdString(requiredString(envelope, "box")));
    // At least 12 + 16 = 28 bytes. This must come before `first` and `sliced` below, which may not
    // reach past the end.
    if (box.size() < nonceSize + tagSize)
        throw Error(QStringLiteral("The sync envelope is too short"));

    QByteArray envelopeKey = deriveKey(key, salt);
    QByteArray plaintext;
    try {
        plaintext = crypto::aes256GcmOpen(envelopeKey, box.first(nonceSize), box.sliced(nonceSize),
                                          _aad(id, direction));
    } catch (const Error&) {
        // A wrong key, id or direction and altered bytes all end in the same message, and the
        // derived key is wiped on this path too.
        crypto::cleanse(envelopeKey);
        throw Error(QStringLiteral("The sync envelope does not verify"));
    }
    crypto::cleanse(envelopeKey);

    Json payload;
    try {
        payload = parseSyncJson(plaintext);
    } catch (const Error&) {
        crypto::cleanse(plaintext);
        throw;
    }
    crypto::cleanse(plaintext);
    // Callers look up fields by name, so an array or a bare value is refused even though it
    // verified.
    if (!payload.is_object())
        throw Error(QStringLiteral("The sync payload is not a JSON object"));
    return payload;
}

} // namespace brisklane
