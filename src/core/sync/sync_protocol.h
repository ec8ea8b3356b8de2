#pragma once

#include "error.h"
#include "models/json.h"
#include "models/timestamp.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace brisklane {

// An envelope that is not of the supported format version.
class SyncFormatError : public Error {
public:
    using Error::Error;
    BRISKLANE_ERROR_CLONE(SyncFormatError)
};

// The format of a phone sync: random material, the pairing URI, the per-envelope key, the sealed envelope
// and the payload inside it. Stateless; pure functions on bytes, so the format is tested without sockets.
//
// An envelope is {"v":2,"salt":b64(16 bytes),"box":b64(nonce 12 | ciphertext | tag 16)}, sealed with
// AES-256-GCM under HKDF-SHA-256(pairing key, salt, "brisklane-sync-v2"). The associated data binds it to
// one session id and one direction ("d2p" desktop to phone, "p2d" phone to desktop), so an envelope opens
// only in its own session and direction: a reflected envelope fails.
class SyncProtocol {
public:
    static constexpr int version = 2;
    static constexpr qsizetype keySize = 32;
    static constexpr qsizetype idSize = 12;
    static constexpr qsizetype saltSize = 16;
    static constexpr qsizetype nonceSize = 12;
    static constexpr qsizetype tagSize = 16;
    static constexpr int maxJsonDepth = 64; // envelopes and payloads nest a few levels at most
    static constexpr const char* toPhone = "d2p";
    static constexpr const char* fromPhone = "p2d";

    // n bytes from the operating system's secure generator.
    static QByteArray random(qsizetype n);

    // Base64 in the URL-safe alphabet without padding.
    static QString b64(QByteArrayView bytes);
    // Accepts either alphabet, with or without padding. Throws Error on anything else.
    static QByteArray unb64(QStringView text);

    // "blsync://v2?a=<addresses joined by ,>&p=<port>&i=<id>&k=<b64 key>", by plain concatenation.
    static QString buildUri(const QStringList& addresses, int port, QByteArrayView key, const QString& id);

    // The 32-byte AES key of one envelope.
    static QByteArray deriveKey(QByteArrayView key, QByteArrayView salt);
    // "bl-sync-v2|<id>|<direction>" in UTF-8.
    static QByteArray _aad(const QString& id, const char* direction);

    // {"v":2,"from":…,"createdAt":…,"hosts":[…],"snippets":[…],"forwards":[]}. `hosts` and `snippets` are
    // JSON arrays of record objects.
    static Json payload(const QString& from, Json hosts, Json snippets, Timestamp now = Timestamp::now());
    // UTC with milliseconds always and microseconds only when they are not zero, e.g.
    // 2025-03-01T13:05:09.120Z.
    static QString createdAtText(Timestamp instant);

    // The envelope text (UTF-8 JSON) of `payload`, sealed towards the phone.
    static QByteArray seal(const Json& payload, QByteArrayView key, const QString& id) {
        return sealAs(payload, key, id, toPhone);
    }
    // The payload of an envelope the phone sealed. Throws SyncFormatError ("Unsupported sync version") for
    // anything but version 2, Error for every other fault (bad JSON, base64, length or tag). Never gives a
    // partial result.
    static Json open(QByteArrayView text, QByteArrayView key, const QString& id) {
        return openAs(text, key, id, fromPhone);
    }

    // Either direction; the other side of the exchange (and tests) use the direction that `seal`/`open` do
    // not.
    static QByteArray sealAs(const Json& payload, QByteArrayView key, const QString& id,
                             const char* direction);
    static Json openAs(QByteArrayView text, QByteArrayView key, const QString& id, const char* direction);
    // Seals plaintext bytes with a given salt and nonce: the deterministic core of `sealAs`, for test
    // vectors.
    static QByteArray sealWith(QByteArrayView plaintext, QByteArrayView key, const QString& id,
                               const char* direction, QByteArrayView salt, QByteArrayView nonce);
};

} // namespace brisklane
