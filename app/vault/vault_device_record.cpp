/*
 * Creates, checks and stores the record that lets a PIN open a Vault's master key. A new record
 * gets a random salt and pepper, a key is derived from them and the PIN, and the master key is
 * sealed under that key; unwrapping repeats the derivation and opens the result. JSON text passes
 * through one strict reader for both the device form and the smaller portable form, and text it
 * refuses ends in VaultCorruptException. Changes to the failure count, the lockout or the wrapped
 * key return a new record, so the caller has to keep the result.
 */
#include "app/vault/vault_device_record.h"

#include <QUrl>
#include <limits>

#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/vault/vault_constants.h"
#include "app/vault/vault_crypto.h"
#include "app/vault/vault_exceptions.h"
#include "app/vault/vault_records.h"

namespace quorvel {

namespace vault {

// Refuses an id that is empty or would act as a path step, and otherwise returns it unchanged.
QString checkedUserId(const QString& userId) {
    if (userId.isEmpty() || userId == QStringLiteral(".") || userId == QStringLiteral("..") ||
        hasPathOrControlCharacter(userId)) {
        throw FormatError(vault_messages::invalidUserId());
    }
    return userId;
}

QString checkedInstanceUrl(const QString& text) {
    const auto refuse = [] { return FormatError(vault_messages::invalidInstanceUrl()); };
    const QUrl url(text, QUrl::StrictMode);
    // An "@" with nothing before it leaves userInfo empty, so the authority is searched for the
    // sign as well.
    if (!url.isValid() || url.scheme() != QStringLiteral("https") || url.host().isEmpty() ||
        !url.userInfo().isEmpty() || url.authority().contains(QLatin1Char('@')) || url.hasQuery() ||
        url.hasFragment()) {
        throw refuse();
    }
    QStringList segments;
    for (const QString& encoded : url.path(QUrl::FullyEncoded).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // The check runs on the decoded segment, because an escaped slash such as "%2F" shows
        // itself only after decoding. The encoded form is what is kept, so the result remains a
        // valid URL.
        const QString segment = QUrl::fromPercentEncoding(encoded.toUtf8());
        if (segment == QStringLiteral(".") || segment == QStringLiteral("..") || hasPathOrControlCharacter(segment)) {
            throw refuse();
        }
        segments.append(encoded);
    }
    QString normalised = QStringLiteral("https://") + url.host(QUrl::FullyEncoded);
    // The scheme's own port says nothing, as in every other normalised form.
    if (url.port() != -1 && url.port() != 443) normalised += QLatin1Char(':') + QString::number(url.port());
    for (const QString& segment : segments) normalised += QLatin1Char('/') + segment;
    return normalised;
}

// Strict decoding: nothing is returned unless the text is padded, free of foreign characters and
// exactly `size` bytes long once decoded. For 32 bytes that means 44 characters, the last one "=".
std::optional<QByteArray> decodeBase64(QStringView text, std::size_t size) {
    // Qt's decoder accepts text without its padding, so the length is checked here.
    if (text.size() % 4 != 0) return std::nullopt;
    for (const QChar c : text) {
        // Must come before toLatin1, which cannot represent characters beyond Latin-1 and would
        // replace them.
        if (c.unicode() > 0x7F) return std::nullopt;
    }
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::Base64Encoding |
                                                                             QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || static_cast<std::size_t>(decoded.decoded.size()) != size) return std::nullopt;
    return decoded.decoded;
}

QString encodeBase64(QByteArrayView bytes) {
    return QString::fromLatin1(bytes.toByteArray().toBase64(QByteArray::Base64Encoding));
}

// Tasks are made in statements of their own and awaited by name (see background.h).

QCoro::Task<SecretBytes> derivePinKey(QString pin, VaultDeviceRecord record, VaultKeyDerivation derive) {
    // Not const, so that the decoded pepper can be wiped below.
    std::optional<QByteArray> pepper = decodeBase64(record.pepper, kPepperBytes);
    const std::optional<QByteArray> salt = decodeBase64(record.salt, kSaltBytes);
    if (!pepper || !salt) throw VaultCorruptException();
    SecretBytes password = pinPassword(pin, *pepper);
    // The password now carries what is needed of the pepper, so the decoded copy is cleared before
    // the coroutine may suspend.
    wipeMemory(pepper->data(), static_cast<std::size_t>(pepper->size()));
    // The salt is a local of this coroutine, so it stays alive until the derivation has been
    // awaited.
    auto deriving = derive(std::move(password), *salt);
    co_return co_await deriving;
}

// The master key comes by reference and is read again after the derivation, so the caller must
// keep it alive until the task is done. The other parameters are held by value.
QCoro::Task<VaultDeviceRecord> newDeviceRecord(QString pin, QString vaultId, const SecretBytes& masterKey,
                                               bool joinedFromPairing, std::optional<QString> instanceUrl,
                                               std::optional<QString> userId, QString documentStore,
                                               VaultKeyDerivation derive) {
    const std::optional<VaultPinFormat> format = pinFormatOf(pin);
    if (!format) throw FormatError(vault_messages::invalidPin());
    VaultDeviceRecord record;
    record.vaultId = std::move(vaultId);
    record.pinFormat = *format;
    // Fresh salt and pepper for each record, so the same PIN leads to a different key in another
    // record.
    record.salt = encodeBase64(randomBytes(kSaltBytes));
    record.pepper = encodeBase64(randomBytes(kPepperBytes));
    // Lets unwrapMasterKey confirm later that the key it opened is the one sealed here.
    record.masterKeyDigest = masterKeyDigest(masterKey);
    record.joinedFromPairing = joinedFromPairing;
    record.pairedInstanceUrl = std::move(instanceUrl);
    record.pairedUserId = std::move(userId);
    record.documentStore = std::move(documentStore);

    // Salt and pepper must be set by now, since the task gets its own copy of the record. The
    // wrapped key is still empty, which the derivation does not mind.
    auto deriving = derivePinKey(pin, record, std::move(derive));
    // The PIN key is wiped when it leaves scope, whether or not the seal succeeds.
    const SecretBytes pinKey = co_await deriving;
    // The label ties the sealed key to this Vault's id, and unwrapMasterKey must pass the same
    // one. A 32-byte key, for instance, seals to 4 + 12 + 32 + 16 = 64 bytes.
    record.wrappedKey = encodeBase64(seal(masterKey.view(), pinKey, keyAad(record.vaultId)));
    co_return record;
}

// Three outcomes: the master key, no value for a wrong PIN, or VaultCorruptException for a damaged
// record.
QCoro::Task<std::optional<SecretBytes>> unwrapMasterKey(QString pin, VaultDeviceRecord record,
                                                        VaultKeyDerivation derive) {
    // Checked before the derivation and outside the try block: `open` throws the same exception
    // for a sealed object that is too short, which would then pass for a wrong PIN.
    const std::optional<QByteArray> wrapped = decodeBase64(record.wrappedKey, kWrappedKeyBytes);
    if (!wrapped) throw VaultCorruptException();
    auto deriving = derivePinKey(pin, record, std::move(derive));
    SecretBytes pinKey = co_await deriving;
    SecretBytes key;
    try {
        key = open(*wrapped, pinKey, keyAad(record.vaultId));
    } catch (const VaultCorruptException&) {
        // This PIN's key does not open the wrapped key: a wrong PIN.
        co_return std::nullopt;
    }
    pinKey.wipe();
    // The PIN has opened the key by this point, so a wrong length or digest means that the
    // record's parts do not belong together, and asking for the PIN again would not help.
    if (key.size() != kKeyBytes || !matchesMasterKeyDigest(key.view(), record.masterKeyDigest)) {
        throw VaultCorruptException();
    }
    co_return std::optional<SecretBytes>(std::move(key));
}

}  // namespace vault

namespace {

[[noreturn]] void corrupt() { throw VaultCorruptException(); }

// A missing member reads as null, so the reader treats both alike. The null is static because a
// reference to it is returned; any other result lives as long as `object`.
const JsonValue& member(const JsonObject& object, QStringView key) {
    static const JsonValue null;
    const JsonValue* value = object.find(key);
    return value ? *value : null;
}

// Proves that the text decodes to `size` bytes but returns the text itself, the form in which the
// record holds it.
QString base64Member(const JsonObject& object, QStringView key, std::size_t size) {
    const JsonValue& value = member(object, key);
    if (!value.isString() || !vault::decodeBase64(value.asString(), size)) corrupt();
    return value.asString();
}

// A digest has the length of two ids, so each half is tested as one. The length test comes first
// because taking 32 characters from a shorter text is not allowed.
bool isDigest(QStringView text) {
    if (text.size() != 64) return false;
    return vault::isId(text.first(32)) && vault::isId(text.last(32));
}

bool isDocumentStore(QStringView text) {
    if (text == QLatin1String(vault::kDefaultDocumentStore)) return true;
    const QLatin1String prefix(vault::kMigratedDocumentStorePrefix);
    // `startsWith` has shown that the text is at least as long as the prefix, so the slice stays
    // in range.
    return text.startsWith(prefix) && vault::isId(text.sliced(prefix.size()));
}

// The length is tested before parsing, so an oversized text costs no parsing work. A parser error
// becomes the same exception as any other malformed record.
JsonObject parseObject(QStringView text, int maximumLength) {
    if (text.size() > maximumLength) corrupt();
    JsonValue root;
    try {
        root = parseJson(text.toUtf8());
    } catch (const AppError&) {
        corrupt();
    }
    if (!root.isObject()) corrupt();
    const JsonValue& version = member(root.asObject(), u"version");
    if (!version.isInteger() || version.asInteger() != 1) corrupt();
    return root.asObject();
}

VaultDeviceRecord readDeviceRecord(const JsonObject& object) {
    VaultDeviceRecord record;
    const JsonValue& vaultId = member(object, u"vaultId");
    if (!vaultId.isString() || !vault::isId(vaultId.asString())) corrupt();
    record.vaultId = vaultId.asString();

    const JsonValue& pinFormat = member(object, u"pinFormat");
    // The writer leaves this member out for digits4, so the record's default format has to agree
    // with that.
    if (!pinFormat.isNull()) {
        if (!pinFormat.isString()) corrupt();
        const std::optional<VaultPinFormat> format = vault::pinFormatFromName(pinFormat.asString());
        if (!format) corrupt();
        record.pinFormat = *format;
    }
    record.salt = base64Member(object, u"salt", vault::kSaltBytes);
    record.pepper = base64Member(object, u"pepper", vault::kPepperBytes);
    record.wrappedKey = base64Member(object, u"wrappedKey", vault::kWrappedKeyBytes);

    const JsonValue& digest = member(object, u"masterKeyDigest");
    if (!digest.isString() || !isDigest(digest.asString())) corrupt();
    record.masterKeyDigest = digest.asString();

    const JsonValue& failures = member(object, u"failures");
    // The same upper limit at which withFailure stops counting, so a record it returns can be read
    // back.
    if (!failures.isInteger() || failures.asInteger() < 0 || failures.asInteger() > vault::kMaximumFailures) corrupt();
    record.failures = failures.asInteger();

    const JsonValue& joined = member(object, u"joinedFromPairing");
    if (!joined.isBool()) corrupt();
    record.joinedFromPairing = joined.asBool();

    const JsonValue& url = member(object, u"pairedInstanceUrl");
    const JsonValue& userId = member(object, u"pairedUserId");
    if ((!url.isNull() && !url.isString()) || (!userId.isNull() && !userId.isString())) corrupt();
    // Address and user id come as a pair or not at all, and a record joined from pairing must have
    // them. The block at the end relies on this when it reads the user id as a string.
    if (url.isNull() != userId.isNull()) corrupt();
    if (record.joinedFromPairing && url.isNull()) corrupt();

    const JsonValue& store = member(object, u"documentStore");
    if (!store.isNull()) {
        if (!store.isString() || !isDocumentStore(store.asString())) corrupt();
        record.documentStore = store.asString();
    }

    const JsonValue& lockedUntil = member(object, u"lockedUntil");
    if (!lockedUntil.isNull()) {
        if (!lockedUntil.isInteger()) corrupt();
        const std::int64_t milliseconds = lockedUntil.asInteger();
        if (milliseconds > vault::kMaximumLockedUntilMilliseconds ||
            milliseconds < -vault::kMaximumLockedUntilMilliseconds) {
            corrupt();
        }
        record.lockedUntilMilliseconds = milliseconds;
    }

    // The checks throw FormatError, which is turned into corruption here. The record takes the
    // normalised address, so a stored ":443" disappears on reading.
    if (url.isString()) {
        try {
            record.pairedInstanceUrl = vault::checkedInstanceUrl(url.asString());
            record.pairedUserId = vault::checkedUserId(userId.asString());
        } catch (const FormatError&) {
            corrupt();
        }
    }
    return record;
}

JsonValue optionalText(const std::optional<QString>& text) { return text ? JsonValue(*text) : JsonValue(); }

}  // namespace

// ---- device record --------------------------------------------------------------

VaultDeviceRecord VaultDeviceRecord::fromJson(QStringView text) {
    return readDeviceRecord(parseObject(text, vault::kMaximumDeviceRecordLength));
}

// Starts from the portable form's members, so the fields both forms share are written in one
// place. Unset optional values are written as null.
QString VaultDeviceRecord::toJson() const {
    JsonObject object = VaultPortablePinRecord::fromDeviceRecord(*this).toJsonObject();
    object.append(QStringLiteral("failures"), failures);
    object.append(QStringLiteral("joinedFromPairing"), joinedFromPairing);
    object.append(QStringLiteral("pairedInstanceUrl"), optionalText(pairedInstanceUrl));
    object.append(QStringLiteral("pairedUserId"), optionalText(pairedUserId));
    object.append(QStringLiteral("documentStore"), documentStore);
    object.append(QStringLiteral("lockedUntil"),
                  lockedUntilMilliseconds ? JsonValue(*lockedUntilMilliseconds) : JsonValue());
    return QString::fromUtf8(writeJson(object));
}

// Seconds to wait after so many failures in a row: none up to 4, then 30, 120 and 600, and an hour
// from 8 on. The steps must not shrink, because withLockoutBoundedAt takes the value at the
// maximum count as the longest.
std::int64_t vaultLockoutSeconds(std::int64_t failures) {
    if (failures < 5) return 0;
    if (failures == 5) return 30;
    if (failures == 6) return 120;
    if (failures == 7) return 600;
    return 3600;
}

// With 4 failures at time 1000000, the copy has 5 failures and is locked until 1030000. At the
// maximum count a further failure still starts a new lockout.
VaultDeviceRecord VaultDeviceRecord::withFailure(std::int64_t nowMilliseconds) const {
    VaultDeviceRecord next = *this;
    // The counter stays within what the reader accepts, however long the attempts go on.
    next.failures = std::min(failures + 1, vault::kMaximumFailures);
    const std::int64_t lockout = vaultLockoutSeconds(next.failures);
    if (lockout > 0) {
        next.lockedUntilMilliseconds = nowMilliseconds + lockout * 1000;
    } else {
        next.lockedUntilMilliseconds.reset();
    }
    return next;
}

// g++ 12 at -O2 and above takes the record's unset optional texts, moved into the
// returned optional, for reads of uninitialised memory (a false report).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Cuts back a lockout that ends later than the longest one could from now, as happens when the
// clock is set back. With a longest lockout of 3600 s and a time of 0, an end at 10000000 becomes
// 3600000. No value means there is nothing to change.
std::optional<VaultDeviceRecord> VaultDeviceRecord::withLockoutBoundedAt(std::int64_t nowMilliseconds) const {
    const std::int64_t longest = vaultLockoutSeconds(vault::kMaximumFailures) * 1000;
    // The test against the largest integer must precede the addition, which could otherwise
    // overflow.
    if (!lockedUntilMilliseconds || nowMilliseconds > std::numeric_limits<std::int64_t>::max() - longest ||
        *lockedUntilMilliseconds <= nowMilliseconds + longest) {
        return std::nullopt;
    }
    VaultDeviceRecord next = *this;
    next.lockedUntilMilliseconds = nowMilliseconds + longest;
    return next;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Clears count and lockout together, so the next wrong PIN counts as the first.
VaultDeviceRecord VaultDeviceRecord::withSuccessfulUnlock() const {
    VaultDeviceRecord next = *this;
    next.failures = 0;
    next.lockedUntilMilliseconds.reset();
    return next;
}

// Salt, pepper and digest stay as they are, so the new wrapped key must hold the same master key,
// sealed under a PIN key derived from that same salt and pepper.
VaultDeviceRecord VaultDeviceRecord::copyWith(QString newWrappedKey) const {
    VaultDeviceRecord next = *this;
    next.wrappedKey = std::move(newWrappedKey);
    return next;
}

// Leaves out the failure count and the lockout, so records that differ just in their unlock
// attempts count as the same.
bool sameRecoveryIdentity(const VaultDeviceRecord& a, const VaultDeviceRecord& b) {
    return a.vaultId == b.vaultId && a.pinFormat == b.pinFormat && a.salt == b.salt && a.pepper == b.pepper &&
           a.wrappedKey == b.wrappedKey && a.masterKeyDigest == b.masterKeyDigest &&
           a.joinedFromPairing == b.joinedFromPairing && a.pairedInstanceUrl == b.pairedInstanceUrl &&
           a.pairedUserId == b.pairedUserId && a.documentStore == b.documentStore;
}

// ---- portable record -------------------------------------------------------------

VaultPortablePinRecord VaultPortablePinRecord::fromJson(QStringView text) {
    const JsonObject object = parseObject(text, vault::kMaximumPortableRecordLength);
    // Six members are those toJsonObject writes in any case; the seventh leaves room for the PIN
    // format. A change to that list must be matched here.
    if (object.size() != 6 && object.size() != 7) corrupt();
    JsonObject asDevice = object;
    // Adds what the device reader demands, so both forms go through the same checks. The pair is
    // needed because the record is marked as joined, and it must itself pass those checks;
    // fromDeviceRecord drops all of it again.
    asDevice.insert(QStringLiteral("failures"), 0);
    asDevice.insert(QStringLiteral("joinedFromPairing"), true);
    asDevice.insert(QStringLiteral("pairedInstanceUrl"), QString::fromLatin1(vault::kPortableCheckInstanceUrl));
    asDevice.insert(QStringLiteral("pairedUserId"), QString::fromLatin1(vault::kPortableCheckUserId));
    return fromDeviceRecord(readDeviceRecord(asDevice));
}

QString VaultPortablePinRecord::toJson() const { return QString::fromUtf8(writeJson(toJsonObject())); }

JsonObject VaultPortablePinRecord::toJsonObject() const {
    JsonObject object;
    object.append(QStringLiteral("version"), 1);
    object.append(QStringLiteral("vaultId"), vaultId);
    if (pinFormat != VaultPinFormat::digits4) object.append(QStringLiteral("pinFormat"), vault::pinFormatName(pinFormat));
    object.append(QStringLiteral("salt"), salt);
    object.append(QStringLiteral("pepper"), pepper);
    object.append(QStringLiteral("wrappedKey"), wrappedKey);
    object.append(QStringLiteral("masterKeyDigest"), masterKeyDigest);
    return object;
}

VaultPortablePinRecord VaultPortablePinRecord::fromDeviceRecord(const VaultDeviceRecord& record) {
    // Filled by position, and most of the fields are texts, so a changed order in the struct could
    // compile and still mix them up.
    return {record.vaultId, record.pinFormat, record.salt, record.pepper, record.wrappedKey, record.masterKeyDigest};
}

// Failure count, lockout and document store start at their defaults. Address and user id are taken
// as given here; VaultDeviceRecord::fromJson checks them when the stored record is read back.
VaultDeviceRecord VaultPortablePinRecord::toDeviceRecord(QString instanceUrl, QString userId) const {
    VaultDeviceRecord record;
    record.vaultId = vaultId;
    record.pinFormat = pinFormat;
    record.salt = salt;
    record.pepper = pepper;
    record.wrappedKey = wrappedKey;
    record.masterKeyDigest = masterKeyDigest;
    record.joinedFromPairing = true;
    record.pairedInstanceUrl = std::move(instanceUrl);
    record.pairedUserId = std::move(userId);
    return record;
}

}  // namespace quorvel
