#pragma once
// Tells the other devices of an account that its cloud library changed, and calls
// back when they say so (or when messages may have been missed).
#include <QCoroTask>
#include <functional>

namespace quorvel {

class LibraryRemoteChangeSignal {
public:
    virtual ~LibraryRemoteChangeSignal() = default;
    // Begins listening; returns at once. Does nothing while already listening or
    // while the account is not the current verified one.
    virtual void start(std::function<void()> onChanged) = 0;
    virtual void stop() = 0;
    virtual QCoro::Task<void> publish() = 0;
};

}  // namespace quorvel
