#pragma once

#include <QByteArrayView>
#include <cstddef>
#include <functional>
#include <string.h>

namespace quorvel {

// Sees each buffer of document content right after it was zero-filled (tests check it).
using ErasedObserver = std::function<void(QByteArrayView)>;

// Zero-fills a buffer of document content when it goes out of scope, then shows it
// to the observer.
struct ZeroFilledOnExit {
    std::function<QByteArrayView()> buffer;
    const ErasedObserver& erased;
    ~ZeroFilledOnExit() {
        const QByteArrayView view = buffer();
        if (view.isEmpty()) return;
        explicit_bzero(const_cast<char*>(view.data()), static_cast<std::size_t>(view.size()));
        if (erased) erased(view);
    }
};

}  // namespace quorvel
