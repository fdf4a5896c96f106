#pragma once
// QUORVEL_LEAK_CHECKER is defined where the build links AddressSanitizer's leak checker
// (gcc names the sanitizer with a macro, clang with a feature test); its interface is
// included then.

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
