/*
 * Keeps a bounded table of failure counts and turns long runs of failed sign-ins into waits. A
 * caller asks waitSeconds before an attempt and reports the outcome with noteFailure or
 * noteSuccess, passing the current time in seconds. Each failure is counted under three keys, each
 * with its own rule, and the longest wait among them applies.
 */
#include "sign_in_throttle.h"

#include <algorithm>
#include <vector>

namespace standin {

// The leading letter keeps the kinds apart. The peer stands before the address, so a newline
// inside an address cannot shift the boundary between them.
QString SignInThrottle::keyOf(Kind kind, const QString& address, const QString& peer) {
    switch (kind) {
    case Kind::addressFromPeer: return QLatin1String("a\n") + peer + QLatin1Char('\n') + address;
    case Kind::peer: return QLatin1String("p\n") + peer;
    case Kind::address: return QLatin1String("e\n") + address;
    }
    return {};
}

qint64 SignInThrottle::waitFor(const QString& key, qint64 now) const {
    const auto it = entries_.constFind(key);
    if (it == entries_.cend() || it->blockedUntil <= now) return 0;
    return it->blockedUntil - now;
}

qint64 SignInThrottle::waitSeconds(const QString& address, const QString& peer, qint64 now) const {
    return std::max({waitFor(keyOf(Kind::addressFromPeer, address, peer), now), waitFor(keyOf(Kind::peer, address, peer), now),
                     waitFor(keyOf(Kind::address, address, peer), now)});
}

void SignInThrottle::fail(const QString& key, const Rule& rule, qint64 now) {
    // Room is made before the entry is looked up, because erasing entries would invalidate the
    // reference taken below.
    if (!entries_.contains(key) && entries_.size() >= limits_.maxEntries) evictOldest(now);
    Entry& entry = entries_[key];
    if (entry.failures == 0 || now - entry.windowStart >= limits_.windowSeconds) entry = Entry{0, now, 0, 0};
    ++entry.failures;
    entry.lastFailure = now;
    const int past = entry.failures - rule.freeFailures;
    if (past <= 0) return;
    // Doubling from the first wait, without overflow for long runs of failures.
    qint64 wait = rule.firstWaitSeconds;
    // With {10, 1, 300}, failure 11 waits 1 second, failure 19 waits 256, and failure 20 reaches
    // 512, which the minimum below cuts to 300.
    for (int i = 1; i < past && wait < rule.maxWaitSeconds; ++i) wait *= 2;
    entry.blockedUntil = now + std::min(wait, rule.maxWaitSeconds);
}

void SignInThrottle::noteFailure(const QString& address, const QString& peer, qint64 now) {
    fail(keyOf(Kind::addressFromPeer, address, peer), limits_.addressFromPeer, now);
    fail(keyOf(Kind::peer, address, peer), limits_.peer, now);
    fail(keyOf(Kind::address, address, peer), limits_.address, now);
}

void SignInThrottle::noteSuccess(const QString& address, const QString& peer) {
    // The counts of the peer and of the address across peers stay, so one right password does not
    // clear guesses at other accounts.
    entries_.remove(keyOf(Kind::addressFromPeer, address, peer));
}

void SignInThrottle::evictOldest(qint64 now) {
    // A tenth of the table at a time, so that a flood does not sort it on every call.
    // Entries whose wait has run out go before those still holding someone back, and
    // within each group the ones that failed longest ago.
    const qsizetype drop = std::max<qsizetype>(1, limits_.maxEntries / 10);
    using Age = std::pair<bool, qint64>;
    auto ageOf = [now](const Entry& entry) { return Age{entry.blockedUntil > now, entry.lastFailure}; };
    std::vector<Age> ages;
    ages.reserve(size_t(entries_.size()));
    for (const Entry& entry : std::as_const(entries_)) ages.push_back(ageOf(entry));
    if (ages.empty()) return;
    const auto nth = ages.begin() + std::min<qsizetype>(drop, qsizetype(ages.size())) - 1;
    std::nth_element(ages.begin(), nth, ages.end());
    const Age cutoff = *nth;
    qsizetype dropped = 0;
    for (auto it = entries_.begin(); it != entries_.end() && dropped < drop;) {
        // Several entries can equal the cutoff, so the loop also stops once `drop` are gone.
        if (ageOf(*it) <= cutoff) {
            it = entries_.erase(it);
            ++dropped;
        } else {
            ++it;
        }
    }
}

}  // namespace standin
