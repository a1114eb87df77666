// Wall clock.
// Returns plain values and keeps no state: safe from any thread.
#pragma once

#include <cstdint>

#include "platform/fs.h"

namespace hv::clock {

// Returns the current wall-clock time.
[[nodiscard]] fs::FileTime now() noexcept;

}  // namespace hv::clock
