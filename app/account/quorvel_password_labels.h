#pragma once
// The fixed inputs of the password derivation. They are part of every account's
// credentials: changing any byte here changes every derived password and Vault
// branch secret, so every build that shares accounts must carry exactly these.
// The test vectors pin them.

#include <cstdint>

namespace quorvel::password_labels {

// The salt label is hashed with its terminating zero byte.
inline constexpr char kSaltLabel[] = "pdf-quorvel:account-password-salt:v1";      // 36 characters
inline constexpr char kCredentialInfo[] = "pdf-quorvel:auth-credential:v1";        // 30 characters
inline constexpr char kBranchInfo[] = "pdf-quorvel:vault-branch:v1";               // 27 characters
inline constexpr char kCredentialPrefix[] = "pa1_";

inline constexpr int kSaltLength = 16;
inline constexpr std::uint32_t kArgonParallelism = 1;
inline constexpr std::uint32_t kArgonMemoryKiB = 19456;
inline constexpr std::uint32_t kArgonIterations = 2;
inline constexpr int kKeyLength = 32;

static_assert(sizeof(kSaltLabel) - 1 == 36);
static_assert(sizeof(kCredentialInfo) - 1 == 30);
static_assert(sizeof(kBranchInfo) - 1 == 27);

}  // namespace quorvel::password_labels
