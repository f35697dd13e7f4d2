// A process that ends with _exit() skips the leak check that a build with
// AddressSanitizer runs at exit(). CheckLeaksBeforeQuickExit() runs it at that
// point instead; in other builds it does nothing.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KMARD_LEAK_CHECK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(KMARD_LEAK_CHECK)
#define KMARD_LEAK_CHECK 1
#endif

#ifdef KMARD_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace kmard {

inline void CheckLeaksBeforeQuickExit() {
#ifdef KMARD_LEAK_CHECK
  __lsan_do_leak_check();
#endif
}

}  // namespace kmard
