#pragma once
// The reader tab's conversion commands: each document page gets one
// `ReaderConversions` (made at its first conversion) over the page's own state, and
// the commands of the workspace's rail, menus and initial tools run on it.

#include "app/conversion/office_to_pdf.h"

namespace quorvel {

struct ReaderExternalCommands;
class ReaderConversions;
class ReaderDocumentPage;

// Fills the conversion members of `commands` (Word, Excel, Word to PDF, page images,
// images to PDF).
void addConversionCommands(ReaderExternalCommands& commands, OfficeBackendFactory officeBackend = platformOfficeBackend);

// The page's conversions object, made on first use.
ReaderConversions& conversionsOf(ReaderDocumentPage& page, OfficeBackendFactory officeBackend = platformOfficeBackend);

}  // namespace quorvel
