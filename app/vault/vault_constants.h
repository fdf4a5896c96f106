#pragma once
// The Vault's fixed names and numbers that other devices, stored files and secure
// storage rely on. Changing any of them makes existing Vaults unreadable, so each
// one is pinned by a test vector.

#include <cstddef>
#include <cstdint>

namespace quorvel::vault {

// ---- sealed objects ----------------------------------------------------------
// "PAV1" | 12-byte nonce | AES-256-GCM ciphertext | 16-byte tag.
inline constexpr char kSealMagic[] = "PAV1";
inline constexpr std::size_t kMagicBytes = 4;
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::size_t kSealOverhead = kMagicBytes + kNonceBytes + kTagBytes;
inline constexpr std::size_t kKeyBytes = 32;

// Associated-data labels: prefix, purpose and version separated by colons and ending
// in one, followed by the Vault id (and, for a document, ":" and the document id).
// The four purposes differ, so an object sealed for one never opens for another.
inline constexpr char kManifestLabel[] = "pdf-quorvel:vault-manifest:v1:";
inline constexpr char kDocumentLabel[] = "pdf-quorvel:vault-document:v1:";
// 25 characters: the wrapped master key of a device record.
inline constexpr char kKeyLabel[] = "pdf-quorvel:vault-key:v1:";
// 29 characters: a pairing code carrying the master key to another device.
inline constexpr char kPairingLabel[] = "pdf-quorvel:vault-pairing:v1:";
// Prefix of the ids and revisions a merge derives: every device must derive the same.
inline constexpr char kMergeLabel[] = "pdf-quorvel:vault-merge:v1:";

// ---- keys from PINs ----------------------------------------------------------
inline constexpr int kPinKeyIterations = 120000;
inline constexpr std::size_t kSaltBytes = 16;
inline constexpr std::size_t kPepperBytes = 32;
inline constexpr std::size_t kWrappedKeyBytes = kKeyBytes + kSealOverhead;

// ---- the Vault directory -----------------------------------------------------
inline constexpr char kVaultDirectoryName[] = "vault";
inline constexpr char kManifestFileName[] = "manifest.v1.aead";
inline constexpr char kNextSuffix[] = ".next";
inline constexpr char kBackupSuffix[] = ".bak";
inline constexpr char kSourceSuffix[] = ".source-";
inline constexpr char kCorruptSuffix[] = ".corrupt-";
inline constexpr char kDocumentFileSuffix[] = ".pdf.aead";
inline constexpr char kDefaultDocumentStore[] = "documents";
// Object names of a snapshot exchanged with other devices, whatever the local store is called.
inline constexpr char kDocumentObjectPrefix[] = "documents/";
// Followed by 32 lower-case hex digits: the store a pairing migration writes.
inline constexpr char kMigratedDocumentStorePrefix[] = "documents-v2-";

// ---- stored documents ----------------------------------------------------------
inline constexpr std::int64_t kMinimumPdfBytes = 5;
inline constexpr std::int64_t kMaximumPdfBytes = 31457280;  // 30 MiB
inline constexpr char kPdfSignature[] = "%PDF-";
// The largest sealed document file: the largest PDF and its seal.
inline constexpr std::int64_t kMaximumSealedDocumentBytes = kMaximumPdfBytes + static_cast<std::int64_t>(kSealOverhead);
// The smallest: the smallest PDF and its seal.
inline constexpr std::int64_t kMinimumSealedDocumentBytes = kMinimumPdfBytes + static_cast<std::int64_t>(kSealOverhead);
// A sealed manifest larger than this is damage, never read: far above any real Vault
// (a record with its full history takes under 10 KiB), far below what would strain memory.
inline constexpr std::int64_t kMaximumSealedManifestBytes = std::int64_t{64} << 20;

// ---- records ---------------------------------------------------------------------
inline constexpr int kMaximumAncestors = 256;
inline constexpr int kMaximumNameLength = 120;  // UTF-16 code units
inline constexpr int kMaximumDeviceRecordLength = 4096;
inline constexpr int kMaximumPortableRecordLength = 2048;
inline constexpr std::int64_t kMaximumFailures = 1000000;
inline constexpr std::int64_t kMaximumLockedUntilMilliseconds = 8640000000000000;
// Stand-ins for the account fields when a portable record is checked by the device
// record's rules; they never reach storage.
inline constexpr char kPortableCheckInstanceUrl[] = "https://portable.invalid";
inline constexpr char kPortableCheckUserId[] = "portable";

// ---- secure storage ----------------------------------------------------------------
inline constexpr char kSecureStorageService[] = "pdf_quorvel";
inline constexpr char kDeviceRecordKey[] = "pdf_quorvel.vault.device.v1";
inline constexpr char kAccountPinBackupKey[] = "pdf_quorvel.vault.device.pre_account_pin.v1";
inline constexpr char kAccountMergeBackupKey[] = "pdf_quorvel.vault.device.pre_account_merge.v1";
inline constexpr char kPendingPinChangeKey[] = "pdf_quorvel.vault.pending_pin_change.v1";
// The device's binding of its Vault to an account (project, user, Vault).
inline constexpr char kAccountBindingKey[] = "pdf_quorvel.vault.quorvel_binding.v1";

}  // namespace quorvel::vault
