#pragma once
// Running PDF engine work on a worker thread for a service: the work receives
// only what it captured (paths, bytes, plain values), its engine failures come back
// as the application's kinds (pdf_failures.h), and the thread's OpenSSL state
// (which the engine uses for digests) is given back when the work ends: the
// workers of Qt's thread pool outlive the work, and a test's end, by far.
//
//     auto extracting = inPdfWorker([arguments] { ...; return path; });
//     const QString path = co_await extracting;

#include <type_traits>
#include <utility>

#include "app/core/background.h"
#include "app/pdf/pdf_failures.h"

namespace quorvel {

// Frees the calling thread's OpenSSL state; OpenSSL makes it again when needed.
void releasePdfThreadState();

template <typename Work>
QCoro::Task<std::invoke_result_t<Work>> inPdfWorker(Work work) {
    return inBackground([work = std::move(work)]() mutable {
        struct Release {
            ~Release() { releasePdfThreadState(); }
        } release;
        return withAppFailures(work);
    });
}

}  // namespace quorvel
