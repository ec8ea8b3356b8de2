/*
 * Stores a PIN as a salted hash and checks candidates against it. Setting draws a fresh salt,
 * derives the hash on a worker thread, writes the keychain and only then updates the cached
 * record, so a failed write leaves the cache as it was. Verifying loads the record through the
 * same cache, parses it strictly and derives again with the stored salt.
 */
#include "security/app_pin.h"

#include "error.h"
#include "security/crypto.h"
#include "storage/app_store.h"

#include <QCoroFuture>
#include <QRegularExpression>
#include <QtConcurrent>

namespace brisklane {

namespace {

// Base64 in the standard alphabet with padding, and nothing else (Qt's decoder lets the padding be left out).
std::optional<QByteArray> strictBase64(const QString& text) {
    // Padded Base64 comes in groups of four: 16 salt bytes take 24 characters and 32 hash bytes
    // take 44. Characters outside Latin-1 turn into "?", which the decoder refuses.
    if (text.isEmpty() || text.size() % 4 != 0)
        return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

} // namespace

AppPin::AppPin(OsKeychain& keychain)
    : _keychain(keychain) {}

AppPin& AppPin::instance() {
    static AppPin pin(AppStore::instance().keychain());
    return pin;
}

bool AppPin::isValidFormat(const QString& pin) {
    static const QRegularExpression rule(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{4,8}")));
    return rule.match(pin).hasMatch();
}

QCoro::Task<QByteArray> AppPin::_derive(QString pin, QByteArray salt) {
    // Made outside the co_await expression: GCC 12 destroys lambda temporaries of a co_await twice.
    QFuture<QByteArray> derived = QtConcurrent::run([pin = std::move(pin), salt = std::move(salt)] {
        QByteArray password = pin.toUtf8();
        // The record holds no iteration count, so changing `iterations` makes existing records
        // fail to verify.
        QByteArray hash = crypto::pbkdf2HmacSha256(password, salt, iterations, hashSize);
        crypto::cleanse(password);
        return hash;
    });
    co_return co_await derived;
}

QCoro::Task<bool> AppPin::isSet() {
    // Only a found record is cached; while none exists, each call asks the keychain again.
    if (!_record)
        _record = co_await _keychain.read(QString::fromLatin1(entry));
    co_return _record.has_value();
}

QCoro::Task<void> AppPin::set(QString pin) {
    if (!isValidFormat(pin))
        throw Error(QStringLiteral("PIN must be 4-8 digits"));
    const QByteArray salt = crypto::secureRandom(saltSize);
    const QByteArray hash = co_await _derive(std::move(pin), salt);
    const QString record = QString::fromLatin1(salt.toBase64() + ':' + hash.toBase64());
    co_await _keychain.write(QString::fromLatin1(entry), record);
    _record = record;
}

QCoro::Task<bool> AppPin::verify(QString pin) {
    if (!co_await isSet())
        co_return false;
    const QStringList parts = _record->split(QLatin1Char(':'));
    if (parts.size() != 2)
        co_return false;
    const auto salt = strictBase64(parts[0]);
    const auto stored = strictBase64(parts[1]);
    if (!salt || !stored || salt->size() != saltSize || stored->size() != hashSize)
        co_return false;
    // Salt and hash are local copies by now, so a change of `_record` during this wait cannot
    // affect the comparison.
    const QByteArray derived = co_await _derive(std::move(pin), *salt);
    co_return crypto::constantTimeEquals(derived, *stored);
}

QCoro::Task<void> AppPin::clear() {
    // The cache goes first: if the removal throws, the next isSet() reads the keychain's real
    // state.
    _record.reset();
    co_await _keychain.remove(QString::fromLatin1(entry));
}

} // namespace brisklane
