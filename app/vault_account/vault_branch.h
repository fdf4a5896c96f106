#pragma once
// A 32-byte branch secret held by one flow of the account Vault: zero-filled when the
// flow lets it go, on every path. The hook (tests) sees the buffer right after the
// wipe, before it is freed.

#include <QByteArrayView>
#include <functional>
#include <optional>

#include "app/core/secret_bytes.h"

namespace quorvel {

using VaultBranchWipeHook = std::function<void(QByteArrayView wipedBuffer)>;

class OwnedVaultBranch {
public:
    OwnedVaultBranch() = default;
    OwnedVaultBranch(std::optional<SecretBytes> bytes, VaultBranchWipeHook hook)
        : bytes_(std::move(bytes)), hook_(std::move(hook)) {}
    OwnedVaultBranch(const OwnedVaultBranch&) = delete;
    OwnedVaultBranch& operator=(const OwnedVaultBranch&) = delete;
    OwnedVaultBranch(OwnedVaultBranch&& other) noexcept
        : bytes_(std::exchange(other.bytes_, std::nullopt)), hook_(std::move(other.hook_)) {}
    OwnedVaultBranch& operator=(OwnedVaultBranch&& other) noexcept {
        if (this != &other) {
            release();
            bytes_ = std::exchange(other.bytes_, std::nullopt);
            hook_ = std::move(other.hook_);
        }
        return *this;
    }
    ~OwnedVaultBranch() { release(); }

    bool present() const { return bytes_.has_value(); }
    explicit operator bool() const { return present(); }
    const SecretBytes& operator*() const { return *bytes_; }

    // Zero-fills and lets go of the buffer; harmless when empty. Not inlined: g++ 12,
    // inlining it into a coroutine's frame, warns that an empty buffer's bytes may be read.
    [[gnu::noinline]] void release() noexcept {
        if (!bytes_) return;
        const std::uint8_t* data = bytes_->data();
        const std::size_t size = bytes_->size();
        // Keeps the allocation, so the hook can look at the zeros.
        bytes_->truncate(0);
        if (hook_) {
            try {
                hook_(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
            } catch (...) {
            }
        }
        bytes_.reset();
    }

private:
    std::optional<SecretBytes> bytes_;
    VaultBranchWipeHook hook_;
};

}  // namespace quorvel
