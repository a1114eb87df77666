/*
 * Prints where an internal invariant failed and which expression broke it, flushes stderr, then
 * aborts the process.
 */
#include "platform/check.h"

#include <cstdio>
#include <cstdlib>

namespace hv::detail {

void check_failed(const char* file, int line, const char* expr) noexcept {
  std::fprintf(stderr, "halvorn: internal invariant failed at %s:%d: %s\n", file, line, expr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace hv::detail
