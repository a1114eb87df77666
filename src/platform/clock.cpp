#include "platform/clock.h"

#include <cstdlib>
#include <ctime>

namespace hv::clock {

fs::FileTime now() noexcept {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return fs::FileTime{static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

std::uint64_t now_ms() noexcept {
  const fs::FileTime t = now();
  return static_cast<std::uint64_t>(t.sec) * 1000u + t.nsec / 1000000u;
}

}  // namespace hv::clock

namespace hv::env {

std::optional<std::string> get(const char* name) {
  // getenv is safe against concurrent getenv; the library never calls setenv.
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace hv::env
