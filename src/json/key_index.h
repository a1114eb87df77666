// The index of an object's keys that the parser's sinks use to find a
// repeated key. Internal to the json and atom modules.
//
// One thread at a time per index; distinct ones are independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/hash_slots.h"
#include "platform/seeded_hash.h"

namespace hv::json::detail {

// Index of the keys of one object, used once an object grows past a few
// members so that repeated-key detection stays linear. Keys come from the
// input, so they are hashed under the process's random key.
class KeyIndex {
 public:
  static std::uint64_t hash(std::string_view s) noexcept { return seeded_hash::of(s); }

  void clear() noexcept { slots_.clear(); }
  bool active() const noexcept { return slots_.active(); }
  // Slots find_or_insert examined since the last clear (hash_slots::Slots).
  std::size_t probes() const noexcept { return slots_.probes(); }

  // Looks key up among the indexed keys; inserts `index` for it when absent.
  // key_at(i) returns the key of entry i. Returns the index of an equal key
  // already present, or -1.
  template <class KeyAt>
  std::int64_t find_or_insert(std::string_view key, std::uint32_t index, KeyAt&& key_at) {
    return slots_.find_or_insert(static_cast<std::uint32_t>(hash(key)), index,
                                 [&key, &key_at](std::uint32_t i) { return key_at(i) == key; });
  }

 private:
  hash_slots::Slots slots_;
};

// Objects with more members than this look keys up through a KeyIndex.
inline constexpr std::size_t kLinearKeyLimit = 12;

}  // namespace hv::json::detail
