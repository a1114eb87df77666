// Wall clock and environment access.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/fs.h"

namespace hv::clock {

// Returns the current wall-clock time.
[[nodiscard]] fs::FileTime now() noexcept;

// Returns milliseconds since the Unix epoch.
[[nodiscard]] std::uint64_t now_ms() noexcept;

}  // namespace hv::clock

namespace hv::env {

// Returns the value of an environment variable, or nothing when unset.
[[nodiscard]] std::optional<std::string> get(const char* name);

}  // namespace hv::env
