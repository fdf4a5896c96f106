/*
 * Records a value from each watched source, then compares fresh reads with those records whenever
 * the guard is asked.
 */
#include "app/core/liveness.h"

namespace quorvel {

ContinuationGuard::ContinuationGuard(const QObject* owner)
    : objectOwned_(true), ownerObject_(const_cast<QObject*>(owner)) {}

ContinuationGuard::ContinuationGuard(Liveness::Token owner) : ownerToken_(std::move(owner)) {}

ContinuationGuard& ContinuationGuard::watch(const QObject* source, std::function<std::int64_t()> read) {
    Watched entry;
    entry.source = const_cast<QObject*>(source);
    // A null source is not read, but its entry still makes holds() false. Read before the move
    // below empties `read`.
    entry.value = source ? read() : 0;
    entry.read = std::move(read);
    watched_.push_back(std::move(entry));
    return *this;
}

ContinuationGuard& ContinuationGuard::watch(const GenerationCounter* counter) {
    // The raw pointer may be null or dangle; holds() tests the entry's QPointer before calling
    // this.
    return watch(counter, [counter] { return counter->value(); });
}

bool ContinuationGuard::holds() const {
    // A null owner or default token fails here, before any read runs.
    if (objectOwned_ ? ownerObject_.isNull() : !ownerToken_.alive()) return false;
    for (const Watched& entry : watched_) {
        // A source that was never there or is gone cannot vouch for the flow.
        if (entry.source.isNull() || entry.read() != entry.value) return false;
    }
    return true;
}

}  // namespace quorvel
