#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace brisklane::crypto {

// Thin wrappers over OpenSSL. Every function throws Error on a failure of the library; none of them puts key
// material or plaintext into an error text.

constexpr qsizetype aesKeySize = 32;
constexpr qsizetype gcmNonceSize = 12;
constexpr qsizetype gcmTagSize = 16;

// `size` bytes from the operating system's cryptographically secure generator.
QByteArray secureRandom(qsizetype size);

// AES-256-GCM. Gives the ciphertext followed by the 16-byte tag. `aad` is authenticated but not encrypted.
QByteArray aes256GcmSeal(QByteArrayView key, QByteArrayView nonce, QByteArrayView plaintext,
                         QByteArrayView aad = {});

// Verifies and decrypts ciphertext followed by its tag. Throws Error when the tag does not verify (a wrong
// key, other associated data or damaged data); no plaintext is given out in that case.
QByteArray aes256GcmOpen(QByteArrayView key, QByteArrayView nonce, QByteArrayView ciphertextAndTag,
                         QByteArrayView aad = {});

// HKDF (RFC 5869) with HMAC-SHA-256: `length` bytes of output keying material.
QByteArray hkdfSha256(QByteArrayView inputKey, QByteArrayView salt, QByteArrayView info, qsizetype length);

QByteArray pbkdf2HmacSha256(QByteArrayView password, QByteArrayView salt, int iterations, qsizetype length);

// Compares in time that depends only on the lengths, never on where the first difference lies.
bool constantTimeEquals(QByteArrayView a, QByteArrayView b);

// Overwrites the bytes so that a secret does not linger in freed memory.
void cleanse(QByteArray& bytes);

} // namespace brisklane::crypto
