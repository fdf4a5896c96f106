#pragma once
// A Clock that stands still until the test advances it.
//
//     ManualClock clock;
//     ClockTimer timer(clock);
//     timer.start(3min);
//     clock.advance(3min);      // fires every timer due by then, earliest first
//     drainEvents();            // lets coroutines waiting in Clock::sleep resume

#include <vector>

#include "app/core/clock.h"

namespace quorvel::testing {

class ManualClock final : public Clock {
public:
    Milliseconds now() const override { return now_; }

    // Moves time forward by `step`, firing each timer at its deadline in deadline
    // order (ties in arming order); a timer armed by a receiver fires too when it falls
    // due within the step.
    void advance(Milliseconds step);

    // Timers armed now.
    int armedCount() const { return static_cast<int>(armed_.size()); }

protected:
    void arm(ClockTimer* timer, Milliseconds deadline) override;
    void disarm(ClockTimer* timer) override;

private:
    struct Armed {
        ClockTimer* timer;
        Milliseconds deadline;
        unsigned long long order;
    };
    Milliseconds now_{0};
    unsigned long long nextOrder_ = 0;
    std::vector<Armed> armed_;
};

}  // namespace quorvel::testing
