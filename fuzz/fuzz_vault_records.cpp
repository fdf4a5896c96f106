// The device record and portable PIN record readers over arbitrary text (they come
// from secure storage and from other devices), and the idle-setting file's reader. A
// record that reads must write back to a text that reads to the same record; the idle
// setting is always one of the allowed minutes.

#include <cstdint>
#include <cstdlib>

#include "app/core/errors.h"
#include "app/vault/vault_device_record.h"
#include "app/vault/vault_idle_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const quorvel::VaultDeviceRecord record = quorvel::VaultDeviceRecord::fromJson(text);
        if (!(quorvel::VaultDeviceRecord::fromJson(record.toJson()) == record)) std::abort();
    } catch (const quorvel::AppError&) {
    }
    try {
        const quorvel::VaultPortablePinRecord record = quorvel::VaultPortablePinRecord::fromJson(text);
        if (!(quorvel::VaultPortablePinRecord::fromJson(record.toJson()) == record)) std::abort();
    } catch (const quorvel::AppError&) {
    }
    if (size <= 512) {
        try {
            (void)quorvel::vault::checkedInstanceUrl(text);
        } catch (const quorvel::AppError&) {
        }
    }
    const int minutes = quorvel::VaultIdleSettings::_decode(
        QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    if (!quorvel::VaultIdleSettings::isAllowed(minutes)) std::abort();
    return 0;
}
