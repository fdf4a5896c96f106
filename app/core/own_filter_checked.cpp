/*
 * Lifts a leak checker pause for one guard's lifetime: the constructor clears the flag, so a
 * nested guard does nothing, and only the guard that cleared it restores it.
 */
#include "app/core/own_filter_checked.h"

#include "app/core/leak_checker.h"

namespace quorvel {

namespace {
bool paused = false;
}  // namespace

void setForeignFilterPause(bool on) {
    paused = on;
}

OwnFilterChecked::OwnFilterChecked() {
#if defined(QUORVEL_LEAK_CHECKER)
    if (paused) {
        paused = false;
        resumed_ = true;
        __lsan_enable();
    }
#endif
}

OwnFilterChecked::~OwnFilterChecked() {
#if defined(QUORVEL_LEAK_CHECKER)
    if (resumed_) {
        __lsan_disable();
        paused = true;
    }
#endif
}

}  // namespace quorvel
