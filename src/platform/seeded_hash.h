// Keyed hashing for tables filled from input: the keys of a JSON object, the
// dictionaries and key lists of wire formats. Whoever writes a tool output
// can choose its keys; with a fixed hash they could choose keys that all land
// in one bucket and make each lookup walk every earlier key. Here keys are
// hashed with SipHash-1-3 (platform/siphash.h) under a 128-bit key drawn from
// the system's random source once per process, so colliding keys cannot be
// prepared in advance.
//
// Hashes are plain numbers. Safe from any thread at once: the first call draws
// the key under thread-safe one-time initialisation, and it is only read after.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hv::seeded_hash {

// Returns the keyed 64-bit hash of bytes. Equal bytes hash equal within one
// process and (almost surely) differently in the next, so a hash value must
// never be stored, sent or let decide a result such as an iteration order.
[[nodiscard]] std::uint64_t of(std::string_view bytes) noexcept;

// Hash functor over `of` for unordered containers keyed by text; transparent,
// so a table of std::string looks up a std::string_view without a copy.
struct Hash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return static_cast<std::size_t>(of(s)); }
  std::size_t operator()(const std::string& s) const noexcept { return operator()(std::string_view(s)); }
  std::size_t operator()(const char* s) const noexcept { return operator()(std::string_view(s)); }
};

}  // namespace hv::seeded_hash
