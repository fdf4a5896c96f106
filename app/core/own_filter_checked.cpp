#include "app/core/own_filter_checked.h"

#if defined(__SANITIZE_ADDRESS__)
#define QUORVEL_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVEL_LEAK_CHECKER 1
#endif
#endif

#if defined(QUORVEL_LEAK_CHECKER)
#include <sanitizer/lsan_interface.h>
#endif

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
