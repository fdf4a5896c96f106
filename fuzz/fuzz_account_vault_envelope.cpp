// The readers of the account's Vault directory: an envelope from the backend opened
// with a known branch, and the directory row it travels in. Whatever opens must be a
// payload of the three keys with a well-formed rotation secret.

#include <cstdint>
#include <cstdlib>

#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/vault/quorvel_vault_binding.h"
#include "app/vault_account/account_vault_envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    static const quorvel::AccountVaultEnvelopeCodec codec;
    quorvel::SecretBytes branch(32);
    for (int i = 0; i < 32; ++i) branch.data()[i] = std::uint8_t(0x40 + i);
    try {
        const quorvel::JsonValue value = quorvel::parseJson(bytes);
        if (!value.isObject()) return 0;
        const quorvel::AccountVaultEnvelopePayload payload =
            codec.open(value.asObject(), QStringLiteral("0f8e2d4c-1b3a-4c5d-8e9f-a0b1c2d3e4f5"), branch,
                       QStringLiteral("00112233445566778899aabbccddeeff"));
        if (!quorvel::vault::isLowerHex(payload.rotationSecret, 64)) std::abort();
    } catch (const quorvel::AppError&) {
    }
    return 0;
}
