/*
 * Keeps armed timers in an unsorted vector and searches it afresh for the earliest deadline before
 * each expiry, so receivers may arm or disarm timers while `advance` is running.
 */
#include "manual_clock.h"

#include <algorithm>

namespace quorvel::testing {

void ManualClock::advance(Milliseconds step) {
    const Milliseconds target = now_ + std::max(step, Milliseconds(0));
    for (;;) {
        auto due = std::min_element(armed_.begin(), armed_.end(), [](const Armed& a, const Armed& b) {
            return a.deadline != b.deadline ? a.deadline < b.deadline : a.order < b.order;
        });
        if (due == armed_.end() || due->deadline > target) break;
        now_ = std::max(now_, due->deadline);
        ClockTimer* timer = due->timer;
        // Erased before `expire`, since a receiver that arms or disarms changes the vector and
        // would invalidate `due`.
        armed_.erase(due);
        expire(timer);
    }
    now_ = target;
}

void ManualClock::arm(ClockTimer* timer, Milliseconds deadline) {
    disarm(timer);
    armed_.push_back(Armed{timer, deadline, nextOrder_++});
}

void ManualClock::disarm(ClockTimer* timer) {
    std::erase_if(armed_, [timer](const Armed& armed) { return armed.timer == timer; });
}

}  // namespace quorvel::testing
