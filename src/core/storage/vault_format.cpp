/*
 * Turns the vault's records into encrypted bytes and back. Saving takes two calls, vaultPlaintext
 * and then sealVault, so the caller holds the plaintext in between and can wipe it. Loading is the
 * single call openVault, which checks the length, decrypts, parses and then validates the records;
 * each stage relies on the one before, and a failed check ends in damaged().
 */
#include "storage/vault_format.h"

#include "error.h"
#include "security/crypto.h"

namespace brisklane {

namespace {

// The opening words "The vault" matter: openVault recognises errors already worded here by them.
[[noreturn]] void damaged(const QString& why) {
    throw Error(QStringLiteral("The vault (vault.bin) cannot be opened: %1. It is kept unchanged.").arg(why));
}

template <typename Record>
std::vector<Record> readList(const Json& vault, const char* key) {
    std::vector<Record> out;
    const auto it = vault.find(key);
    if (it == vault.end() || it->is_null())
        return out;
    if (!it->is_array())
        damaged(QStringLiteral("\"%1\" is not a list").arg(QLatin1String(key)));
    out.reserve(it->size());
    for (const Json& item : *it)
        out.push_back(Record::fromJson(item));
    return out;
}

} // namespace

QByteArray vaultPlaintext(const VaultContents& contents) {
    JsonTextWriter w;
    auto list = [&w](const char* key, const auto& records) {
        w.key(key);
        w.beginArray();
        for (const auto& record : records)
            writeRecord(w, record);
        w.endArray();
    };
    w.beginObject();
    w.field("v", 1);
    list("hosts", contents.hosts);
    list("forwards", contents.forwards);
    list("snippets", contents.snippets);
    w.key("secrets");
    w.beginObject();
    for (auto it = contents.secrets.cbegin(); it != contents.secrets.cend(); ++it) {
        const QByteArray name = it.key().toUtf8();
        // The view points into `name`, which must stay alive until the call returns.
        w.field(std::string_view(name.constData(), size_t(name.size())), it.value());
    }
    w.endObject();
    w.endObject();
    return QByteArray(w.text().data(), qsizetype(w.text().size()));
}

QByteArray sealVault(QByteArrayView key, QByteArrayView plaintext) {
    const QByteArray nonce = crypto::secureRandom(crypto::gcmNonceSize);
    // The nonce goes first, unencrypted, because openVault needs it before it can decrypt.
    return nonce + crypto::aes256GcmSeal(key, nonce, plaintext);
}

VaultContents openVault(QByteArrayView key, QByteArrayView file) {
    // Keeps the first() and sliced() calls below within bounds.
    if (file.size() < vaultMinimumSize)
        damaged(QStringLiteral("the file is shorter than %1 bytes").arg(vaultMinimumSize));

    QByteArray plaintext;
    try {
        // For a 40-byte file, the first 12 bytes are the nonce and the other 28 are 12 of
        // ciphertext plus the 16-byte tag.
        plaintext =
            crypto::aes256GcmOpen(key, file.first(crypto::gcmNonceSize), file.sliced(crypto::gcmNonceSize));
    } catch (const Error&) {
        // A failed GCM tag check looks the same for altered bytes and for a wrong key, so the
        // message names both.
        damaged(QStringLiteral("it is damaged or was written with another vault key"));
    }

    Json vault;
    try {
        vault = parseJson(plaintext);
    } catch (const Json::exception&) {
        // Wiped before damaged() throws, as the wipe after this block would be skipped.
        crypto::cleanse(plaintext);
        damaged(QStringLiteral("its content is not valid JSON"));
    }
    crypto::cleanse(plaintext);
    if (!vault.is_object())
        damaged(QStringLiteral("its content is not a JSON object"));

    VaultContents contents;
    try {
        contents.hosts = readList<Host>(vault, "hosts");
        contents.forwards = readList<PortForward>(vault, "forwards");
        contents.snippets = readList<Snippet>(vault, "snippets");
    } catch (const Error& e) {
        // Errors from readList's own check pass through unchanged; wrapping them would repeat the
        // whole sentence inside itself.
        if (e.message().startsWith(QLatin1String("The vault")))
            throw;
        damaged(QStringLiteral("a saved record is not valid (%1)").arg(e.message()));
    }
    if (const auto it = vault.find("secrets"); it != vault.end() && !it->is_null()) {
        if (!it->is_object())
            damaged(QStringLiteral("\"secrets\" is not an object"));
        for (const auto& [name, value] : it->items()) {
            if (!value.is_string())
                damaged(QStringLiteral("a secret is not text"));
            contents.secrets.insert(QString::fromStdString(name),
                                    QString::fromStdString(value.get_ref<const std::string&>()));
        }
    }
    return contents;
}

} // namespace brisklane
