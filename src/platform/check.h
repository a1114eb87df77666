// Invariant checks. A broken invariant is a bug in the library, never a
// reaction to bad input: it prints where it happened and ends the process, so
// nothing unwinds into the host.
//
// Keeps no state: safe from any thread (a failed check ends the process).
#pragma once

namespace hv::detail {
[[noreturn]] void check_failed(const char* file, int line, const char* expr) noexcept;
}  // namespace hv::detail

#define HV_CHECK(cond)                                              \
  do {                                                              \
    if (__builtin_expect(!(cond), 0))                               \
      ::hv::detail::check_failed(__FILE__, __LINE__, #cond);        \
  } while (0)

#ifdef NDEBUG
#define HV_DCHECK(cond) \
  do {                  \
  } while (0)
#else
#define HV_DCHECK(cond) HV_CHECK(cond)
#endif
