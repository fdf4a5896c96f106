/*
 * Checks, encodes and stores the record that ties this device's Vault to an origin, an owner and a
 * Vault id. decode builds its result through the same constructor that callers use, so both routes
 * pass the same checks. The store keeps the encoded text as one entry, and two bindings are
 * compared by encoding both. bind and replaceAfterVerifiedMigration load the entry first, decide,
 * write, then load again and compare before they report success.
 */
#include "app/vault/quorvel_vault_binding.h"

#include <QUrl>

#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/vault/vault_records.h"

namespace quorvel {

namespace vault {

bool isLowerHex(QStringView text, qsizetype length) {
    if (text.size() != length) return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Comparing code units against ASCII ranges refuses upper-case letters and the digits of
        // other scripts.
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f'))) return false;
    }
    return true;
}

bool isAccountUserId(QStringView text) {
    // Group lengths of the UUID. With the four hyphens they make 36 characters; the groups start
    // at 0, 9, 14, 19 and 24.
    static constexpr qsizetype kGroups[] = {8, 4, 4, 4, 12};
    qsizetype at = 0;
    for (std::size_t group = 0; group < std::size(kGroups); ++group) {
        if (group > 0) {
            // The bound is tested before the index, because the text may end right after a group.
            if (at >= text.size() || text[at] != u'-') return false;
            ++at;
        }
        if (at + kGroups[group] > text.size() || !isLowerHex(text.mid(at, kGroups[group]), kGroups[group])) {
            return false;
        }
        at += kGroups[group];
    }
    // Anything left after the last group makes the id invalid.
    return at == text.size();
}

}  // namespace vault

namespace {

const QString kInvalidBinding = QStringLiteral("Invalid PDF QUORVEL Vault binding.");

bool isBareHttpsOrigin(const QString& text) {
    // StrictMode refuses a malformed address instead of repairing it. The path must be empty, so
    // even a lone trailing slash is refused; matches compares origins as plain text and would see
    // it as a difference.
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QStringLiteral("https") && !url.host().isEmpty() &&
           url.userInfo().isEmpty() && !url.hasQuery() && !url.hasFragment() && url.path().isEmpty();
}

}  // namespace

QuorvelVaultBinding::QuorvelVaultBinding(Fields fields) : fields_(std::move(fields)) {
    // The argument has been moved from by now, so the checks read the member.
    if (!isBareHttpsOrigin(fields_.projectOrigin) || !vault::isAccountUserId(fields_.ownerUserId) ||
        !vault::isId(fields_.vaultId)) {
        throw FormatError(kInvalidBinding);
    }
}

bool QuorvelVaultBinding::matches(const QString& ownerUserId, const QString& projectOrigin,
                                  const QString& vaultId) const {
    return ownerUserId == fields_.ownerUserId && projectOrigin == fields_.projectOrigin && vaultId == fields_.vaultId;
}

QString QuorvelVaultBinding::encode() const {
    JsonObject object;
    // decode accepts only this version number, so the two must change together.
    object.append(QStringLiteral("version"), 1);
    object.append(QStringLiteral("projectOrigin"), fields_.projectOrigin);
    object.append(QStringLiteral("ownerUserId"), fields_.ownerUserId);
    object.append(QStringLiteral("vaultId"), fields_.vaultId);
    object.append(QStringLiteral("allowLegacyMigration"), fields_.allowLegacyMigration);
    object.append(QStringLiteral("allowFirstUploadFromPairedVault"), fields_.allowFirstUploadFromPairedVault);
    return QString::fromUtf8(writeJson(object));
}

QuorvelVaultBinding QuorvelVaultBinding::decode(QStringView text) {
    const JsonValue parsed = parseJson(text.toUtf8());
    if (!parsed.isObject()) throw FormatError(kInvalidBinding);
    const JsonObject& object = parsed.asObject();
    const JsonValue* version = object.find(u"version");
    const JsonValue* origin = object.find(u"projectOrigin");
    const JsonValue* owner = object.find(u"ownerUserId");
    const JsonValue* vaultId = object.find(u"vaultId");
    const JsonValue* legacy = object.find(u"allowLegacyMigration");
    const JsonValue* firstUpload = object.find(u"allowFirstUploadFromPairedVault");
    // Each pointer is tested for null and then for its type before its value is read. A missing
    // flag is an error and does not fall back to the default in Fields.
    if (!version || !version->isInteger() || version->asInteger() != 1 || !origin || !origin->isString() || !owner ||
        !owner->isString() || !vaultId || !vaultId->isString() || !legacy || !legacy->isBool() || !firstUpload ||
        !firstUpload->isBool()) {
        throw FormatError(kInvalidBinding);
    }
    // The constructor still checks the origin, the owner and the Vault id, and throws the same
    // error for them.
    return QuorvelVaultBinding(Fields{origin->asString(), owner->asString(), vaultId->asString(), legacy->asBool(),
                                      firstUpload->asBool()});
}

KeychainQuorvelVaultBindingStore::KeychainQuorvelVaultBindingStore(std::shared_ptr<VaultSecretBackend> backend)
    : store_(std::move(backend)) {}

// Tasks are made in statements of their own and awaited by name (see background.h).

QCoro::Task<std::optional<QuorvelVaultBinding>> KeychainQuorvelVaultBindingStore::load() const {
    auto reading = store_.readAccountBinding();
    const std::optional<QString> text = co_await reading;
    // Only an absent entry gives nullopt. A damaged one throws from decode, so bind and
    // replaceAfterVerifiedMigration stop before they would write over it.
    if (!text) co_return std::nullopt;
    co_return QuorvelVaultBinding::decode(*text);
}

QCoro::Task<void> KeychainQuorvelVaultBindingStore::bind(QuorvelVaultBinding binding) const {
    // A member coroutine holds just the this pointer. These copies live in its frame, so the work
    // after a suspension does not depend on the store object still existing.
    const KeychainVaultSecretStore store = store_;
    const KeychainQuorvelVaultBindingStore self = *this;
    auto loading = self.load();
    const std::optional<QuorvelVaultBinding> stored = co_await loading;
    const QString text = binding.encode();
    if (stored) {
        // The stored entry is decoded and encoded again before the comparison, so spacing or extra
        // keys in it make no difference, but a differing flag does.
        if (stored->encode() == text) co_return;
        throw StateError(QStringLiteral("This device already has a PDF QUORVEL Vault binding."));
    }
    auto writing = store.writeAccountBinding(text);
    co_await writing;
    // Reads the entry back, so a write that reported success without storing this text is still
    // noticed.
    auto rereading = self.load();
    const std::optional<QuorvelVaultBinding> written = co_await rereading;
    if (!written || written->encode() != text) {
        throw StateError(QStringLiteral("The PDF QUORVEL Vault binding was not saved."));
    }
}

QCoro::Task<void> KeychainQuorvelVaultBindingStore::replaceAfterVerifiedMigration(QuorvelVaultBinding previous,
                                                                                  QuorvelVaultBinding next) const {
    // Settled from the arguments alone, before the storage is touched. An unchanged Vault id is
    // refused too, since that would be no migration.
    if (previous.projectOrigin() != next.projectOrigin() || previous.ownerUserId() != next.ownerUserId() ||
        previous.vaultId() == next.vaultId()) {
        throw StateError(QStringLiteral("The Vault cannot move to another account."));
    }
    const KeychainVaultSecretStore store = store_;
    const KeychainQuorvelVaultBindingStore self = *this;
    auto loading = self.load();
    const std::optional<QuorvelVaultBinding> stored = co_await loading;
    // The whole encoded text must agree, flags included. An absent entry fails as well, so this
    // method cannot create a first binding.
    if (!stored || stored->encode() != previous.encode()) {
        throw StateError(QStringLiteral("The previous Vault authorization changed."));
    }
    const QString text = next.encode();
    auto writing = store.writeAccountBinding(text);
    co_await writing;
    auto rereading = self.load();
    const std::optional<QuorvelVaultBinding> written = co_await rereading;
    if (!written || written->encode() != text) {
        throw StateError(QStringLiteral("The new Vault authorization was not saved."));
    }
}

}  // namespace quorvel
