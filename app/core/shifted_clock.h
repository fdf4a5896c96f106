#pragma once
// The machine's boot-time clock as a process reads it whose clocks are all shifted
// by `offset` from the kernel's (a time shift applied to the whole process): its
// timers still fire the interval after they start.

#include <memory>

#include "app/core/clock.h"

namespace quorvel {

std::unique_ptr<Clock> shiftedSystemClock(Milliseconds offset);

}  // namespace quorvel
