#pragma once
// Slows down password guessing without locking out the account's owner: failed
// sign-ins are counted per address from one peer, per peer, and per address from
// every peer. Past a few free failures, each further one makes the next attempt under
// that key wait twice as long as the one before, up to a ceiling. The address across
// all peers gets the shortest ceiling, so that someone else's guessing only ever
// delays the owner by seconds, while the guesser's own peer waits the longest.
//
// The table is bounded: when it is full, the entries that failed longest ago go
// first (those still making someone wait last); nothing else is forgotten.

#include <QHash>
#include <QString>

namespace standin {

class SignInThrottle {
public:
    struct Rule {
        int freeFailures;           // failures before any wait
        qint64 firstWaitSeconds;    // the wait after the first failure past them
        qint64 maxWaitSeconds;      // the ceiling of the doubling
    };
    struct Limits {
        Rule addressFromPeer{10, 1, 300};
        // Generous: every client of the stand-in is a loopback peer, test runs too.
        Rule peer{1000, 1, 30};
        Rule address{20, 1, 4};
        // Failures are counted in windows of this length, each starting afresh.
        qint64 windowSeconds = 900;
        qsizetype maxEntries = 10000;
    };

    SignInThrottle() : SignInThrottle(Limits{}) {}
    explicit SignInThrottle(Limits limits) : limits_(limits) {}

    // Seconds the attempt for `address` from `peer` must still wait (0: go ahead).
    qint64 waitSeconds(const QString& address, const QString& peer, qint64 now) const;
    void noteFailure(const QString& address, const QString& peer, qint64 now);
    // A right password from the peer clears what that peer failed for the address.
    void noteSuccess(const QString& address, const QString& peer);

    qsizetype size() const { return entries_.size(); }

private:
    struct Entry {
        int failures = 0;
        qint64 windowStart = 0;
        qint64 lastFailure = 0;
        qint64 blockedUntil = 0;
    };
    enum class Kind : char { addressFromPeer = 'a', peer = 'p', address = 'e' };

    static QString keyOf(Kind kind, const QString& address, const QString& peer);
    qint64 waitFor(const QString& key, qint64 now) const;
    void fail(const QString& key, const Rule& rule, qint64 now);
    void evictOldest(qint64 now);

    Limits limits_;
    QHash<QString, Entry> entries_;
};

}  // namespace standin
