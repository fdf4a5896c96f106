#pragma once
// Loading a Qt PDF document from a device in place, for code that renders at once
// (workers, command-line tools): a load from a device may finish later, on the
// event loop, so this waits for it.

class QIODevice;
class QPdfDocument;

namespace quorvel {

// Loads `document` from the open `device` and returns once it is no longer
// loading; the caller checks the document's status.
void loadPdfAndWait(QPdfDocument& document, QIODevice* device);

}  // namespace quorvel
