#pragma once
// The program's end while flows still wait (a network answer, a run of the library's
// or the Vault's synchronisation): a coroutine suspended on something the closing
// program deletes would never resume, and its frame would be lost with everything it
// holds. So at the end, after the event loop has returned and while every object
// still stands, the program cancels what can be cancelled (network requests end with
// a failure at once) and lets the event loop run until every flow that holds the
// drain has ended, for a bounded time.
//
//     QCoro::Task<void> Runner::run() {
//         ExitDrain::Hold running;   // the program's end waits for this run
//         ...
//     }
//
// Main thread only.

#include <chrono>
#include <functional>

namespace quorvel {

class ExitDrain {
public:
    // Held by a flow for as long as it runs.
    class Hold {
    public:
        Hold();
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
    };

    // A way of cancelling (for example a client's requests), called once at the end
    // while it is registered.
    class Canceller {
    public:
        explicit Canceller(std::function<void()> cancel);
        ~Canceller();
        Canceller(const Canceller&) = delete;
        Canceller& operator=(const Canceller&) = delete;

    private:
        friend class ExitDrain;
        std::function<void()> cancel_;
    };

    // Flows that hold the drain now.
    static int holds();
    // Calls every registered canceller, then runs the event loop until no flow holds
    // the drain or `limit` has passed. True when none holds it any more.
    static bool cancelAndWait(std::chrono::milliseconds limit);
};

}  // namespace quorvel
