// The library index reader over arbitrary bytes: JSON, the record rules and the
// date-time reader. Whatever parses must come back unchanged after writing it again.

#include <cstdint>
#include <cstdlib>

#include "app/core/date_time.h"
#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/data/library_index.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const quorvel::LibraryIndex index = quorvel::library_index::parse(bytes);
        const QByteArray written = quorvel::library_index::serialize(index.documents, index.folders);
        const quorvel::LibraryIndex again = quorvel::library_index::parse(written);
        if (again.documents != index.documents || again.folders != index.folders) std::abort();
    } catch (const quorvel::AppError&) {
    }
    try {
        const quorvel::JsonValue value = quorvel::parseJson(bytes);
        if (quorvel::parseJson(quorvel::writeJson(value)) != value) std::abort();
    } catch (const quorvel::AppError&) {
    }
    if (size <= 64) {
        try {
            (void)quorvel::DateTime::parse(QString::fromUtf8(bytes)).toIso8601();
        } catch (const quorvel::AppError&) {
        }
    }
    return 0;
}
