#pragma once
// Liveness of the owner of an asynchronous flow, and the guard every continuation
// checks after a wait.
//
// A flow that waits (a dialog, a file, a worker, the network) may resume after the
// screen that started it was closed, after the user signed out or after the library
// changed hands. Before it touches any state after a co_await it asks its guard:
//
//     ContinuationGuard current(this);                     // the screen or controller
//     current.watch(&repository, [&repository] { return repository.accessGeneration(); });
//     auto picking = dialogs.pickFiles(this, options);
//     const QStringList files = co_await picking;
//     if (!current) co_return;                              // drop the result
//
// Generation sources (the library, the account scope) must outlive the flows that
// watch them or be QObjects: a destroyed source makes the guard fail, it is never read.

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quorvel {

// Shared flag telling a continuation whether its owner still lives. The owner keeps
// a Liveness member (destroyed first thing, before the state it guards); an operation
// takes a token at its start and checks it after every co_await.
class Liveness {
public:
    class Token {
    public:
        Token() = default;
        explicit operator bool() const { return alive(); }
        bool alive() const {
            auto flag = flag_.lock();
            return flag && *flag;
        }

    private:
        friend class Liveness;
        explicit Token(std::weak_ptr<bool> flag) : flag_(std::move(flag)) {}
        std::weak_ptr<bool> flag_;
    };

    Liveness() : flag_(std::make_shared<bool>(true)) {}
    ~Liveness() { *flag_ = false; }
    Liveness(const Liveness&) = delete;
    Liveness& operator=(const Liveness&) = delete;

    Token token() const { return Token(flag_); }

private:
    std::shared_ptr<bool> flag_;
};

// A counter that grows each time what earlier flows started under stops holding (the
// signed-in account changed, a Vault session ended). Flows remember its value and
// compare it after each wait through a ContinuationGuard.
class GenerationCounter : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    std::int64_t value() const { return value_; }
    // Makes every flow started before this call stale.
    void advance() { ++value_; }

private:
    std::int64_t value_ = 0;
};

// Taken at the start of a flow; `holds()` after each wait tells whether the flow may
// still touch its owner. Cheap to copy: copies share nothing that changes.
class ContinuationGuard {
public:
    // The flow belongs to a QObject (a screen, a controller): it holds while it lives.
    explicit ContinuationGuard(const QObject* owner);
    // The flow belongs to an object with a Liveness member.
    explicit ContinuationGuard(Liveness::Token owner);

    // Remembers `read()` now; from then on the guard holds only while `read()` gives
    // the same value and `source` (the object the value belongs to) lives.
    ContinuationGuard& watch(const QObject* source, std::function<std::int64_t()> read);
    // Shorthand for a GenerationCounter.
    ContinuationGuard& watch(const GenerationCounter* counter);

    // The owner lives and no watched generation moved.
    bool holds() const;
    explicit operator bool() const { return holds(); }

private:
    struct Watched {
        QPointer<QObject> source;
        std::function<std::int64_t()> read;
        std::int64_t value = 0;
    };

    bool objectOwned_ = false;
    QPointer<QObject> ownerObject_;
    Liveness::Token ownerToken_;
    std::vector<Watched> watched_;
};

}  // namespace quorvel
