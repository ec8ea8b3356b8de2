#pragma once

#include "models/host.h"
#include "models/port_forward.h"
#include "models/snippet.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <vector>

namespace brisklane {

// What the vault holds. Pure conversions between it and the bytes of vault.bin, with no file access, so that
// they are tested and fuzzed on their own.
struct VaultContents {
    std::vector<Host> hosts;
    std::vector<PortForward> forwards;
    std::vector<Snippet> snippets;
    QMap<QString, QString> secrets;
};

// vault.bin: a 12-byte nonce, the AES-256-GCM ciphertext, the 16-byte tag; no associated data.
constexpr qsizetype vaultMinimumSize = 12 + 16;

// The compact UTF-8 JSON {"v":1,"hosts":[…],"forwards":[…],"snippets":[…],"secrets":{…}}.
QByteArray vaultPlaintext(const VaultContents& contents);

// Encrypts under `key` with a fresh random nonce and gives the whole file.
QByteArray sealVault(QByteArrayView key, QByteArrayView plaintext);

// Decrypts and parses a whole vault.bin. Throws Error saying what is wrong: too short, does not verify,
// not JSON, not an object, or a record that is not valid. Missing or null lists read as empty.
VaultContents openVault(QByteArrayView key, QByteArrayView file);

} // namespace brisklane
