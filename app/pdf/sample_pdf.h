#pragma once
// The sample PDF the empty library offers to open ("Probar con un PDF de ejemplo"): a
// one-page guide to the program, written by our own engine (no file is shipped).

#include "pdf_objects/bytes.h"

namespace quorvel {

// The bytes of the guide: an A4 page of Helvetica text.
pdf::Bytes buildSamplePdf();

}  // namespace quorvel
