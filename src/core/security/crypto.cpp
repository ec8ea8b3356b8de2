/*
 * Wraps OpenSSL's random generator, AES-256-GCM, PBKDF2, HKDF, comparison and wiping behind Qt
 * byte types. Sealing and opening follow the same path: check the sizes, set key and nonce, feed
 * the associated data, stream the payload in slices, then finish with the tag. Each step runs only
 * if the one before succeeded, and a single check at the end turns any failure into an Error. The
 * nonce is not part of the sealed output, so the caller must keep it, and must not use it twice
 * with one key.
 */
#include "security/crypto.h"

#include "error.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <limits>
#include <memory>

namespace brisklane::crypto {

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext newContext() {
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context)
        throw Error(QStringLiteral("Out of memory for the cipher"));
    return context;
}

const unsigned char* bytes(QByteArrayView view) {
    return reinterpret_cast<const unsigned char*>(view.data());
}
// Chosen for a modifiable QByteArray, to be used as an output buffer; const arrays and views take
// the read-only overload.
unsigned char* bytes(QByteArray& array) {
    return reinterpret_cast<unsigned char*>(array.data());
}

void requireKeyAndNonce(QByteArrayView key, QByteArrayView nonce) {
    // The init calls take bare pointers and read 32 and 12 bytes from them, so a shorter view
    // would be read past its end.
    if (key.size() != aesKeySize || nonce.size() != gcmNonceSize)
        throw Error(QStringLiteral("AES-256-GCM needs a 32-byte key and a 12-byte nonce"));
}

using CipherUpdate = int (*)(EVP_CIPHER_CTX*, unsigned char*, int*, const unsigned char*, int);

// Associated data goes in through the update call with no output buffer.
bool addAad(EVP_CIPHER_CTX* context, QByteArrayView aad, CipherUpdate update) {
    if (aad.isEmpty())
        return true;
    // The update call takes an int length. Returning false lets the caller raise its own Error,
    // just as for a failed update.
    if (aad.size() > std::numeric_limits<int>::max())
        return false;
    int written = 0;
    return update(context, nullptr, &written, bytes(aad), int(aad.size())) == 1;
}

} // namespace

QByteArray secureRandom(qsizetype size) {
    QByteArray out(size, Qt::Uninitialized);
    // The array starts uninitialized, so it may be returned only after RAND_bytes has filled it;
    // size 0 skips the call.
    if (size > 0 && RAND_bytes(bytes(out), int(size)) != 1)
        throw Error(QStringLiteral("The system's random generator failed"));
    return out;
}

QByteArray aes256GcmSeal(QByteArrayView key, QByteArrayView nonce, QByteArrayView plaintext,
                         QByteArrayView aad) {
    requireKeyAndNonce(key, nonce);
    CipherContext context = newContext();
    // GCM output is as long as its input, so 100 bytes of plaintext need 116 here, and empty
    // plaintext gives the tag alone.
    QByteArray out(plaintext.size() + gcmTagSize, Qt::Uninitialized);
    int written = 0;
    int finalWritten = 0;
    bool ok = EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) == 1;
    ok = ok && addAad(context.get(), aad, &EVP_EncryptUpdate);
    // OpenSSL takes lengths as int, so large inputs go through in slices.
    constexpr qsizetype slice = 1 << 30;
    qsizetype done = 0;
    // 2.5 GiB goes through as slices of 1, 1 and 0.5 GiB. `done` serves as offset into both input
    // and output, which works because GCM writes as many bytes as it reads.
    while (ok && done < plaintext.size()) {
        const int length = int(std::min(slice, plaintext.size() - done));
        ok = EVP_EncryptUpdate(context.get(), bytes(out) + done, &written, bytes(plaintext) + done, length) ==
             1;
        done += written;
    }
    ok = ok && EVP_EncryptFinal_ex(context.get(), bytes(out) + done, &finalWritten) == 1;
    // The tag exists only after the final call, and lands directly behind the ciphertext.
    ok = ok && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, int(gcmTagSize),
                                   bytes(out) + done + finalWritten) == 1;
    if (!ok)
        throw Error(QStringLiteral("Encryption failed"));
    return out;
}

QByteArray aes256GcmOpen(QByteArrayView key, QByteArrayView nonce, QByteArrayView ciphertextAndTag,
                         QByteArrayView aad) {
    requireKeyAndNonce(key, nonce);
    // Exactly 16 bytes is allowed: that is the tag of an empty plaintext.
    if (ciphertextAndTag.size() < gcmTagSize)
        throw Error(QStringLiteral("The encrypted data is too short"));
    const QByteArrayView ciphertext = ciphertextAndTag.first(ciphertextAndTag.size() - gcmTagSize);
    // A copy, because the control call below takes a non-const pointer and the input is a
    // read-only view.
    QByteArray tag = ciphertextAndTag.last(gcmTagSize).toByteArray();

    CipherContext context = newContext();
    QByteArray out(ciphertext.size(), Qt::Uninitialized);
    int written = 0;
    int finalWritten = 0;
    bool ok = EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) == 1;
    ok = ok && addAad(context.get(), aad, &EVP_DecryptUpdate);
    constexpr qsizetype slice = 1 << 30;
    qsizetype done = 0;
    while (ok && done < ciphertext.size()) {
        const int length = int(std::min(slice, ciphertext.size() - done));
        ok = EVP_DecryptUpdate(context.get(), bytes(out) + done, &written, bytes(ciphertext) + done,
                               length) == 1;
        done += written;
    }
    // The expected tag must be set before the final call, which is the step that compares it.
    // Until then the bytes in `out` are unverified.
    ok = ok && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, int(gcmTagSize), tag.data()) == 1;
    ok = ok && EVP_DecryptFinal_ex(context.get(), bytes(out) + done, &finalWritten) == 1;
    if (!ok) {
        // The loop has already written decrypted bytes, so they are wiped before the buffer is
        // freed.
        cleanse(out);
        throw Error(QStringLiteral("The data does not verify: it is damaged or the key does not match"));
    }
    out.truncate(done + finalWritten);
    return out;
}

QByteArray pbkdf2HmacSha256(QByteArrayView password, QByteArrayView salt, int iterations, qsizetype length) {
    QByteArray out(length, Qt::Uninitialized);
    // The result depends on password, salt, iteration count and length together; all four must
    // match to get the same bytes again.
    if (PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), bytes(salt), int(salt.size()), iterations,
                          EVP_sha256(), int(length), bytes(out)) != 1)
        throw Error(QStringLiteral("Key derivation failed"));
    return out;
}

QByteArray hkdfSha256(QByteArrayView inputKey, QByteArrayView salt, QByteArrayView info, qsizetype length) {
    using KdfContext = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
    KdfContext context(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr), &EVP_PKEY_CTX_free);
    QByteArray out(length, Qt::Uninitialized);
    size_t outLength = size_t(length);
    // The chain stops at the first failure, so a null context is never used. Empty salt and info
    // are left unset, as both are optional in HKDF. `outLength` goes in as the capacity and comes
    // back as the bytes written. SHA-256 limits the output to 255 * 32 = 8160 bytes; a longer
    // request fails.
    bool ok =
        context && EVP_PKEY_derive_init(context.get()) == 1 &&
        EVP_PKEY_CTX_set_hkdf_md(context.get(), EVP_sha256()) == 1 &&
        EVP_PKEY_CTX_set1_hkdf_key(context.get(), bytes(inputKey), int(inputKey.size())) == 1 &&
        (salt.isEmpty() || EVP_PKEY_CTX_set1_hkdf_salt(context.get(), bytes(salt), int(salt.size())) == 1) &&
        (info.isEmpty() || EVP_PKEY_CTX_add1_hkdf_info(context.get(), bytes(info), int(info.size())) == 1) &&
        EVP_PKEY_derive(context.get(), bytes(out), &outLength) == 1 && outLength == size_t(length);
    if (!ok) {
        cleanse(out);
        throw Error(QStringLiteral("Key derivation failed"));
    }
    return out;
}

bool constantTimeEquals(QByteArrayView a, QByteArrayView b) {
    // The early return reveals only that the lengths differ; two empty views count as equal.
    if (a.size() != b.size())
        return false;
    // CRYPTO_memcmp folds every byte pair with exclusive-or into one accumulator and never exits early.
    return a.isEmpty() || CRYPTO_memcmp(a.data(), b.data(), size_t(a.size())) == 0;
}

// OPENSSL_cleanse is not optimized away as a plain memset before a free can be. The non-const
// data() detaches a shared array first, so only this array's own copy is wiped and other holders
// keep their bytes.
void cleanse(QByteArray& bytesToWipe) {
    if (!bytesToWipe.isEmpty())
        OPENSSL_cleanse(bytesToWipe.data(), size_t(bytesToWipe.size()));
}

} // namespace brisklane::crypto
