// The library synchronisation's readers of remote rows: whatever a document or folder
// row parser accepts must meet every rule it stands for.

#include <cstdint>
#include <cstdlib>

#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/library_sync/cloud_library_records.h"

// One JSON object is tried both as a document row and as a folder row, and a value that is no
// object ends the run early.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const quorvel::JsonValue value = quorvel::parseJson(bytes);
        if (!value.isObject()) return 0;
        try {
            const auto document = quorvel::CloudLibraryDocument::fromRow(value.asObject());
            // The row was accepted here, so its rules are checked again on the result. A size of 0
            // or the name "scan.txt" aborts, while "Scan.PDF" passes because the name is lowered
            // first.
            if (!quorvel::validCloudDocumentId(document.id) || !quorvel::validCloudDocumentId(document.contentHash) ||
                document.sizeBytes < 1 || document.revision < 1 ||
                !document.name.toLower().endsWith(QStringLiteral(".pdf")) ||
                (document.folderId && !quorvel::validCloudFolderId(*document.folderId))) {
                std::abort();
            }
        } catch (const quorvel::CloudLibraryException& error) {
            // Refusing a row is fine, but only with invalidRemoteData as the issue.
            if (error.issue() != quorvel::CloudLibraryIssue::invalidRemoteData) std::abort();
        }
        // A separate try block lets a row refused as a document still be read as a folder.
        try {
            const auto folder = quorvel::CloudLibraryFolder::fromRow(value.asObject());
            // A folder name needs no particular ending, and parentId is checked only when it is
            // set.
            if (!quorvel::validCloudFolderId(folder.id) || folder.name.isEmpty() || folder.revision < 1 ||
                (folder.parentId && !quorvel::validCloudFolderId(*folder.parentId))) {
                std::abort();
            }
        } catch (const quorvel::CloudLibraryException& error) {
            if (error.issue() != quorvel::CloudLibraryIssue::invalidRemoteData) std::abort();
        }
        (void)quorvel::repairedCloudName(value.asObject().find(u"name") && value.asObject().find(u"name")->isString()
                                             ? value.asObject().find(u"name")->asString()
                                             : QString());
    } catch (const quorvel::AppError&) {
    }
    return 0;
}
