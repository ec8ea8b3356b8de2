#include "platform/keychain_choice.h"
#include "security/file_keychain.h"
#include "security/os_keychain.h"
#include "security/secret_service_keychain.h"

#ifdef _WIN32
#include "platform/dpapi_protector.h"
#endif

namespace brisklane {

// Windows: DPAPI-protected entry files in the data directory. Elsewhere the file back end serves when the
// environment asks for it (headless machines, tests) or when the user chose it on a desktop without a Secret
// Service.
std::unique_ptr<OsKeychain> createOsKeychain(const QString& dataDir) {
#ifdef _WIN32
    if (qEnvironmentVariable("BRISKLANE_KEYCHAIN") == QLatin1String("file"))
        return std::make_unique<FileKeychain>(dataDir);
    return std::make_unique<FileKeychain>(dataDir, std::make_unique<platform::DpapiProtector>());
#else
    if (qEnvironmentVariable("BRISKLANE_KEYCHAIN") == QLatin1String("file") ||
        platform::fileKeychainChosen(dataDir))
        return std::make_unique<FileKeychain>(dataDir);
    return std::make_unique<SecretServiceKeychain>();
#endif
}

} // namespace brisklane
