#ifndef TESTS_SUPPORT_LITTLEMEMORY_H_
#define TESTS_SUPPORT_LITTLEMEMORY_H_

// What the library does when the memory runs out, tried in a child process
// whose address space is limited to 256 MB (for death tests). The address
// sanitizer needs far more address space than that, so its builds leave
// such tests out: they stand inside #ifdef VARNEL_LITTLE_MEMORY_TESTS.

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>

#if defined(__SANITIZE_ADDRESS__)
#define VARNEL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARNEL_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef VARNEL_ADDRESS_SANITIZER
#define VARNEL_LITTLE_MEMORY_TESTS 1
#endif

namespace varnel {
namespace testing_support {

// Runs run in 256 MB of address space and ends the process: with status 3
// and the exception's text on the standard error stream when run throws,
// with status 0 when it returns.
[[noreturn]] inline void InLittleMemory(const std::function<void()>& run) {
  const rlimit small{1L << 28, 1L << 28};
  setrlimit(RLIMIT_AS, &small);
  try {
    run();
  } catch (const std::exception& e) {
    std::fputs(e.what(), stderr);
    std::exit(3);
  }
  std::exit(0);
}

}  // namespace testing_support
}  // namespace varnel

#endif  // TESTS_SUPPORT_LITTLEMEMORY_H_
