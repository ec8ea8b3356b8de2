#include "security/file_keychain.h"
#include "security/os_keychain.h"
#include "security/secret_service_keychain.h"

namespace brisklane {

std::unique_ptr<OsKeychain> createOsKeychain(const QString& dataDir) {
    if (qEnvironmentVariable("BRISKLANE_KEYCHAIN") == QLatin1String("file"))
        return std::make_unique<FileKeychain>(dataDir);
    return std::make_unique<SecretServiceKeychain>();
}

} // namespace brisklane
