#include "storage/app_store.h"

#include "error.h"
#include "platform/paths.h"
#include "security/crypto.h"
#include "storage/data_dir.h"
#include "storage/vault_format.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QPointer>
#include <QtConcurrent>

namespace brisklane {

namespace {

const QString settingsFile = QStringLiteral("settings.json");
const QString vaultFile = QStringLiteral("vault.bin");
const QString vaultTmpFile = QStringLiteral("vault.bin.tmp");
const QString retiredSecret = QStringLiteral("aiApiKey");

template <typename Record>
void upsertById(std::vector<Record>& list, Record record) {
    const auto it =
        std::find_if(list.begin(), list.end(), [&](const Record& r) { return r.id == record.id; });
    if (it != list.end())
        *it = std::move(record);
    else
        list.push_back(std::move(record));
}

} // namespace

AppStore::AppStore(OsKeychain& keychain, QString dataDir, QObject* parent)
    : QObject(parent)
    , dir(std::move(dataDir))
    , _keychain(keychain) {
    _writer.setMaxThreadCount(1);
}

AppStore::~AppStore() {
    _writer.waitForDone();
    crypto::cleanse(_key);
}

AppStore& AppStore::instance() {
    static const QString dataDir = appDataDir();
    static const std::unique_ptr<OsKeychain> keychain = createOsKeychain(dataDir);
    static AppStore store(*keychain, dataDir);
    return store;
}

void AppStore::_loadSettings() {
    QFile file(QDir(dir).filePath(settingsFile));
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray text = file.readAll();
    try {
        settings = AppSettings::fromJson(parseJson(text));
    } catch (const std::exception&) {
        // A damaged settings file is not worth a message: defaults apply and the next save rewrites it.
        settings = AppSettings();
    }
}

QCoro::Task<void> AppStore::init() {
    if (!platform::makeOwnerOnlyDir(dir)) // a folder from an earlier version is tightened as well
        throw Error(QStringLiteral("Cannot create the data folder %1").arg(QDir::toNativeSeparators(dir)));

    _loadSettings();

    const QString vaultPath = QDir(dir).filePath(vaultFile);
    std::optional<QString> encodedKey = co_await _keychain.read(QString::fromLatin1(vaultKeyEntry));
    if (!encodedKey && QFile::exists(vaultPath)) {
        // A fresh key could never open this vault, and would hide the one that can (a locked keyring may
        // look like a missing entry): nothing is written, and every save is refused.
        _vaultUnreadable = true;
        throw Error(QStringLiteral("The vault key is missing from the keychain (entry ") +
                    QLatin1String(vaultKeyEntry) +
                    QStringLiteral("), but a vault (vault.bin) exists that only that key opens. If the "
                                   "keychain is locked, unlock it and start again. Nothing was changed."));
    }
    if (!encodedKey) {
        QByteArray fresh = crypto::secureRandom(crypto::aesKeySize);
        encodedKey = QString::fromLatin1(fresh.toBase64());
        crypto::cleanse(fresh);
        co_await _keychain.write(QString::fromLatin1(vaultKeyEntry), *encodedKey);
    }
    crypto::cleanse(_key);
    _key = QByteArray::fromBase64(encodedKey->toLatin1());
    if (_key.size() != crypto::aesKeySize) {
        _vaultUnreadable = true;
        throw Error(QStringLiteral("The vault key in the keychain is damaged; the vault is kept unchanged."));
    }

    if (!QFile::exists(vaultPath))
        co_return;

    // Decryption and parsing of a large vault run beside the UI thread.
    const QByteArray key = _key;
    VaultContents contents;
    try {
        QFuture<VaultContents> opened = QtConcurrent::run([vaultPath, key] {
            QFile file(vaultPath);
            if (!file.open(QIODevice::ReadOnly))
                throw Error(QStringLiteral("Cannot read the vault (vault.bin): %1").arg(file.errorString()));
            return openVault(key, file.readAll());
        });
        contents = co_await opened;
    } catch (const Error&) {
        _vaultUnreadable = true;
        throw;
    }
    hosts = std::move(contents.hosts);
    forwards = std::move(contents.forwards);
    snippets = std::move(contents.snippets);
    secrets = std::move(contents.secrets);
    secrets.remove(retiredSecret);
}

QCoro::Task<void> AppStore::save() {
    if (_vaultUnreadable)
        throw Error(
            QStringLiteral("Changes cannot be saved: the vault could not be read at start-up and is kept "
                           "unchanged."));
    if (_key.isEmpty())
        throw Error(QStringLiteral("Changes cannot be saved before the store is loaded."));

    secrets.remove(retiredSecret);
    // The snapshot is a copy of the records, taken here on the UI thread so that the writer never touches
    // the live lists; their texts are shared, not copied, so this costs little. Encoding and encryption run
    // on the writer thread, which takes saves one at a time in the order they were started.
    auto snapshot = std::make_shared<VaultContents>(VaultContents{hosts, forwards, snippets, secrets});
    const QDir folder(dir);

    // The future is made outside the co_await expression: GCC 12 destroys lambda temporaries of a co_await
    // full-expression twice.
    QFuture<void> written = QtConcurrent::run(
        &_writer, [snapshot = std::move(snapshot), saved = settings, folder, key = _key, opener = _opener]() {
            const QByteArray settingsJson = toCompactJson(saved.toJson());
            writeFileAtomically(folder.filePath(settingsFile),
                                folder.filePath(settingsFile + QStringLiteral(".tmp")), settingsJson, opener);
            QByteArray plaintext = vaultPlaintext(*snapshot);
            const QByteArray sealed = sealVault(key, plaintext);
            crypto::cleanse(plaintext);
            writeFileAtomically(folder.filePath(vaultFile), folder.filePath(vaultTmpFile), sealed, opener);
        });
    // A save nobody waits for can finish after the store is gone (the window started it and then closed).
    const QPointer<AppStore> self(this);
    co_await written;
    if (self)
        Q_EMIT changed();
}

Host* AppStore::hostById(const QString& id) {
    const auto it = std::find_if(hosts.begin(), hosts.end(), [&](const Host& h) { return h.id == id; });
    return it == hosts.end() ? nullptr : &*it;
}

Host* AppStore::hostByNameOrId(const QString& text) {
    const QString lowered = text.toLower();
    const auto it = std::find_if(hosts.begin(), hosts.end(),
                                 [&](const Host& h) { return h.id == text || h.name.toLower() == lowered; });
    return it == hosts.end() ? nullptr : &*it;
}

QCoro::Task<void> AppStore::upsertHost(Host host) {
    host.updatedAt = Timestamp::now();
    upsertById(hosts, std::move(host));
    co_await save();
}

QCoro::Task<void> AppStore::upsertForward(PortForward forward) {
    upsertById(forwards, std::move(forward));
    co_await save();
}

QCoro::Task<void> AppStore::upsertSnippet(Snippet snippet) {
    upsertById(snippets, std::move(snippet));
    co_await save();
}

QCoro::Task<void> AppStore::deleteHost(QString id) {
    std::erase_if(hosts, [&](const Host& h) { return h.id == id; });
    std::erase_if(forwards, [&](const PortForward& f) { return f.hostId == id; });
    co_await save();
}

QCoro::Task<int> AppStore::mergeHosts(std::vector<Host> incoming) {
    std::vector<Snippet> noSnippets;
    co_return co_await mergeReceived(std::move(incoming), std::move(noSnippets));
}

QCoro::Task<int> AppStore::mergeReceived(std::vector<Host> incoming, std::vector<Snippet> received) {
    // Built once per merge: where each stored host is, and how many hosts use each name. A merge of n hosts
    // into m then costs n lookups instead of n passes over m hosts, each lower-casing every name.
    QHash<QString, std::size_t> indexOf;
    indexOf.reserve(qsizetype(hosts.size() + incoming.size()));
    QHash<QString, int> nameUses;
    nameUses.reserve(qsizetype(hosts.size() + incoming.size()));
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        indexOf.insert(hosts[i].id, i);
        ++nameUses[hosts[i].name.toLower()];
    }

    QHash<QString, int> nextSuffix; // lower-case name -> the first number not yet tried for it
    int taken = 0;
    for (Host& host : incoming) {
        const auto at = indexOf.constFind(host.id);
        Host* saved = at == indexOf.cend() ? nullptr : &hosts[*at];
        if (saved && saved->updatedAt >= host.updatedAt)
            continue;
        // The saved copy's own name is no clash for it.
        const QString ownName = saved ? saved->name.toLower() : QString();
        auto usedByOthers = [&](const QString& lowered) {
            return nameUses.value(lowered) - (saved && lowered == ownName ? 1 : 0) > 0;
        };
        QString name = host.name;
        if (usedByOthers(name.toLower())) {
            // Many hosts with one name: the search goes on from the last number given for that name, so
            // the merge stays linear.
            const QString base = host.name.toLower();
            int k = nextSuffix.value(base, 2);
            do {
                name = QStringLiteral("%1 (%2)").arg(host.name, QString::number(k++));
            } while (usedByOthers(name.toLower()));
            nextSuffix.insert(base, k);
        }
        host.name = name;

        if (saved) {
            --nameUses[ownName];
            ++nameUses[host.name.toLower()];
            host.keepLocalFields(*saved); // a phone's copy does not carry them
            *saved = std::move(host);
        } else {
            ++nameUses[host.name.toLower()];
            indexOf.insert(host.id, hosts.size());
            hosts.push_back(std::move(host));
        }
        ++taken;
    }

    // Snippets replace the stored one with the same id or are appended, in the order received.
    QHash<QString, std::size_t> snippetAt;
    snippetAt.reserve(qsizetype(snippets.size()));
    for (std::size_t i = 0; i < snippets.size(); ++i)
        snippetAt.insert(snippets[i].id, i);
    for (Snippet& snippet : received) {
        if (const auto at = snippetAt.constFind(snippet.id); at != snippetAt.cend()) {
            snippets[*at] = std::move(snippet);
        } else {
            snippetAt.insert(snippet.id, snippets.size());
            snippets.push_back(std::move(snippet));
        }
    }

    co_await save();
    co_return taken;
}

QCoro::Task<void> AppStore::updateSettings(std::function<void(AppSettings&)> mutator) {
    mutator(settings);
    co_await save();
}

QString AppStore::_uniqueName(const QString& name, const QString& exceptId) const {
    auto taken = [&](const QString& candidate) {
        const QString lowered = candidate.toLower();
        return std::any_of(hosts.begin(), hosts.end(),
                           [&](const Host& h) { return h.id != exceptId && h.name.toLower() == lowered; });
    };
    if (!taken(name))
        return name;
    for (int k = 2;; ++k) {
        const QString candidate = QStringLiteral("%1 (%2)").arg(name, QString::number(k));
        if (!taken(candidate))
            return candidate;
    }
}

} // namespace brisklane
