// The readers of an export's preview over arbitrary bytes: the archive may be
// damaged and its entries may hold anything. They fail with FormatError or read
// something; they never crash.

#include <cstdint>
#include <cstdlib>

#include "app/core/errors.h"
#include "app/vault/pdf/vault_conversion_preview_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        (void)quorvel::vaultWorkbookPreviewText(bytes);
    } catch (const quorvel::AppError&) {
    }
    for (const auto format : {quorvel::VaultConversionFormat::pdfToPng, quorvel::VaultConversionFormat::pdfToJpg}) {
        try {
            if (quorvel::vaultPreviewImages(bytes, format).isEmpty()) std::abort();
        } catch (const quorvel::AppError&) {
        }
    }
    const QString text = quorvel::decodePreviewXml(QString::fromUtf8(bytes));
    if (text.size() > QString::fromUtf8(bytes).size()) std::abort();
    return 0;
}
