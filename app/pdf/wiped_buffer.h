#pragma once
// Zero-filling buffers that held document content (printing copies, prepared
// sheets, rendered card faces) once they are no longer needed, on success and on
// failure alike. The buffers are owned (std::vector, or a QImage/QByteArray that
// shares its data with nobody), so the bytes wiped are the only copy this code made.

#include <QByteArray>
#include <QImage>

#include "pdf_objects/bytes.h"

namespace quorvel {

void wipe(pdf::Bytes& bytes);
// Detaches first when shared, so only this handle's bytes are touched.
void wipe(QByteArray& bytes);
void wipe(QImage& image);

// Wipes the buffer when the scope ends, whichever way it ends.
template <typename Buffer>
class WipeOnExit {
public:
    explicit WipeOnExit(Buffer& buffer) : buffer_(buffer) {}
    ~WipeOnExit() { wipe(buffer_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    Buffer& buffer_;
};

}  // namespace quorvel
