// The page list a user types. The first byte is the page count (0 to 255); the
// rest is the text as UTF-8. A list that parses holds distinct indices inside the
// document.

#include <QSet>
#include <QString>
#include <cstdint>
#include <cstdlib>

#include "app/core/errors.h"
#include "app/pdf/page_range_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const int pageCount = data[0];
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    try {
        const QList<int> indices = quorvel::parsePageNumbers(text, pageCount);
        if (indices.isEmpty()) std::abort();
        if (QSet<int>(indices.begin(), indices.end()).size() != indices.size()) std::abort();
        for (int index : indices)
            if (index < 0 || index >= pageCount) std::abort();
    } catch (const quorvel::AppError&) {
    }
    return 0;
}
