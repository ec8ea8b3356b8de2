#include "platform/keychain_choice.h"
#include "security/file_keychain.h"
#include "security/os_keychain.h"
#include "security/secret_service_keychain.h"

namespace brisklane {

// The file back end serves when the environment asks for it (headless machines, tests) or when the user chose
// it on a desktop without a Secret Service.
std::unique_ptr<OsKeychain> createOsKeychain(const QString& dataDir) {
    if (qEnvironmentVariable("BRISKLANE_KEYCHAIN") == QLatin1String("file") ||
        platform::fileKeychainChosen(dataDir))
        return std::make_unique<FileKeychain>(dataDir);
    return std::make_unique<SecretServiceKeychain>();
}

} // namespace brisklane
