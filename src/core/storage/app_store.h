#pragma once

#include "models/app_settings.h"
#include "models/host.h"
#include "models/port_forward.h"
#include "models/snippet.h"
#include "security/os_keychain.h"
#include "storage/atomic_file.h"

#include <QByteArray>
#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <vector>

namespace brisklane {

// The single owner of everything the user saves: settings, hosts, tunnels, snippets and named secrets.
//
// Data flow: `init` loads settings.json (plain JSON) and vault.bin (AES-256-GCM under a key kept in the OS
// keychain) once. The rest of the program reads the public lists directly and changes them through the
// operations below, or edits a list and calls `save`. Every save writes the whole state of that moment:
// the calling (UI) thread only copies the records (their texts are shared, not copied); one background
// writer encodes, encrypts and writes that copy and runs saves strictly one after another, so overlapping
// saves never interleave and the last one started is the last one on disk. `changed` is emitted after every
// completed save.
//
// A vault that cannot be read makes `init` fail and leaves the store refusing every save, so nothing can
// replace the file the user may still recover.
//
// Lives on the UI thread; not thread-safe.
class AppStore : public QObject {
    Q_OBJECT

public:
    static constexpr const char* vaultKeyEntry = "brisklane.vault.key.v1";

    // `dir` is the data directory (appDataDir() in the application). The keychain must outlive the store.
    AppStore(OsKeychain& keychain, QString dir, QObject* parent = nullptr);
    ~AppStore() override;

    // The process-wide store on the platform's keychain and data directory.
    static AppStore& instance();

    // Start-up load: creates the data directory, reads settings.json (any failure keeps the defaults), makes
    // the vault key on first start, and reads vault.bin. Throws Error when vault.bin exists but cannot be
    // read, decrypted or parsed, or when its key is missing from the keychain (no new key is made then); the
    // file is then left as it is and every later save is refused.
    QCoro::Task<void> init();

    // Writes settings.json and vault.bin from memory, then emits `changed`. Throws Error when a write fails;
    // vault.bin then keeps its previous content.
    QCoro::Task<void> save();

    Host* hostById(const QString& id);
    // The first host whose id equals `text`, or whose name equals it ignoring case.
    Host* hostByNameOrId(const QString& text);

    // Stamps `updatedAt`, replaces the host with the same id in place or appends it, and saves.
    QCoro::Task<void> upsertHost(Host host);
    QCoro::Task<void> upsertForward(PortForward forward);
    QCoro::Task<void> upsertSnippet(Snippet snippet);
    // Removes the host and every tunnel it carries; snippets stay.
    QCoro::Task<void> deleteHost(QString id);
    // Takes hosts received from the phone unless the saved copy is as new or newer, renaming a taken name.
    // Saves once, also when nothing was taken, and gives the number of hosts taken.
    QCoro::Task<int> mergeHosts(std::vector<Host> incoming);
    // `mergeHosts`, and the received snippets replace the stored one with the same id or are appended, in
    // order; one save for all of it.
    QCoro::Task<int> mergeReceived(std::vector<Host> incoming, std::vector<Snippet> received);
    // Calls `mutator` on the live settings, then saves.
    QCoro::Task<void> updateSettings(std::function<void(AppSettings&)> mutator);

    // A host name that no host other than `exceptId` uses (ignoring case): `name`, or "name (k)", k = 2, 3, …
    QString _uniqueName(const QString& name, const QString& exceptId) const;

    OsKeychain& keychain() { return _keychain; }

    // For tests: the opener through which settings.json and vault.bin are written.
    void setFileOpener(FileOpener opener) { _opener = std::move(opener); }

    QString dir;
    AppSettings settings;
    std::vector<Host> hosts;
    std::vector<PortForward> forwards;
    std::vector<Snippet> snippets;
    QMap<QString, QString> secrets;

Q_SIGNALS:
    void changed();

private:
    void _loadSettings();

    OsKeychain& _keychain;
    QByteArray _key;
    bool _vaultUnreadable = false;
    FileOpener _opener;
    QThreadPool _writer; // one thread: saves run in the order they were started
};

} // namespace brisklane
