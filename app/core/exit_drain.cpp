#include "app/core/exit_drain.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <vector>

namespace quorvel {
namespace {

constexpr int kSettleRounds = 8;

struct DrainState {
    int holds = 0;
    std::vector<ExitDrain::Canceller*> cancellers;
    QPointer<QEventLoop> waiting;
};

DrainState& drainState() {
    static DrainState state;
    return state;
}

}  // namespace

ExitDrain::Hold::Hold() {
    ++drainState().holds;
}

ExitDrain::Hold::~Hold() {
    DrainState& state = drainState();
    if (--state.holds == 0 && state.waiting) state.waiting->quit();
}

ExitDrain::Canceller::Canceller(std::function<void()> cancel) : cancel_(std::move(cancel)) {
    drainState().cancellers.push_back(this);
}

ExitDrain::Canceller::~Canceller() {
    std::vector<Canceller*>& cancellers = drainState().cancellers;
    cancellers.erase(std::remove(cancellers.begin(), cancellers.end(), this), cancellers.end());
}

int ExitDrain::holds() {
    return drainState().holds;
}

bool ExitDrain::cancelAndWait(std::chrono::milliseconds limit) {
    DrainState& state = drainState();
    // A copy: a cancellation may end a flow that unregisters another canceller.
    const std::vector<Canceller*> cancellers = state.cancellers;
    for (Canceller* canceller : cancellers) {
        const auto& current = state.cancellers;
        if (std::find(current.begin(), current.end(), canceller) != current.end()) canceller->cancel_();
    }
    if (state.holds > 0) {
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        deadline.start(limit);
        state.waiting = &loop;
        loop.exec();
        state.waiting = nullptr;
    }
    // Those who awaited the flows resume from the event loop (a shared run's callers,
    // woken waiters): a few rounds of it let them end too.
    for (int round = 0; round < kSettleRounds; ++round) QCoreApplication::processEvents();
    return state.holds == 0;
}

}  // namespace quorvel
