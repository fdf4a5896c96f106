#pragma once
// The safe file name every new PDF, or file derived from one, is given: for save
// as, shares, print jobs, view-only copies and conversions.

#include <QString>

namespace quorvel {

// The file name, ending in ".pdf", under which a document called `displayName` is
// written: the last path segment, without control characters and the characters
// <>:"|?* (each becomes "_"), without dots and spaces at the end, without a
// ".pdf" of any letter case, at most 176 code points, then ".pdf"; "documento.pdf"
// when nothing is left. Never fails.
QString safePdfFilename(const QString& displayName);

}  // namespace quorvel
