// The stand-in's checks of request bytes from a client: the connection's size caps
// and whether it owes a header block (fed in pieces whose size the first byte
// chooses), multipart bodies and signed tokens.

#include <QByteArray>
#include <QJsonObject>
#include <cstdint>
#include <cstdlib>

#include "backend/standin/multipart.h"
#include "backend/standin/request_guard.h"
#include "backend/standin/tokens.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int piece = 1 + data[0] % 64;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));

    // Pieces and a whole must give the same verdict.
    standin::RequestSizeTracker whole({512, 4096});
    standin::RequestSizeTracker pieces({512, 4096});
    const auto once = whole.feed(bytes);
    auto verdict = standin::RequestSizeTracker::Verdict::ok;
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        verdict = pieces.feed(bytes.sliced(at, std::min<qsizetype>(piece, bytes.size() - at)));
    }
    if (verdict != once) std::abort();
    // So must whether a header block is owed, which decides a connection's deadline.
    if (once == standin::RequestSizeTracker::Verdict::ok &&
        (whole.headerBegun() != pieces.headerBegun() || whole.awaitingHeader() != pieces.awaitingHeader() ||
         whole.headersDone() != pieces.headersDone())) {
        std::abort();
    }

    // A boundary from the first line, the rest as the body.
    const qsizetype newline = bytes.indexOf('\n');
    if (newline > 0) {
        if (const auto boundary = standin::multipartBoundary(bytes.first(newline))) {
            if (const auto parts = standin::parseMultipart(bytes.sliced(newline + 1), *boundary)) {
                for (const auto& part : *parts) {
                    if (part.body.data() < bytes.data() || part.body.data() + part.body.size() > bytes.data() + bytes.size()) {
                        std::abort();
                    }
                }
            }
        }
    }

    static const standin::TokenSigner signer(QByteArray(32, 'k'));
    if (const auto claims = signer.verify(bytes, 0)) {
        (void)claims->value(QLatin1String("sub"));
    }
    return 0;
}
