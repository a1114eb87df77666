/*
 * Reads the realtime clock and returns it as a FileTime of whole seconds plus nanoseconds.
 */
#include "platform/clock.h"

#include <ctime>

namespace hv::clock {

fs::FileTime now() noexcept {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return fs::FileTime{static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

}  // namespace hv::clock
