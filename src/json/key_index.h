// The index of an object's keys that the parser's sinks use to find a
// repeated key. Internal to the json and atom modules.
//
// One thread at a time per index; distinct ones are independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/seeded_hash.h"

namespace hv::json::detail {

// Open-addressing index of the keys of one object, used once an object grows
// past a few members so that repeated-key detection stays linear. Keys come
// from the input, so they are hashed under the process's random key: nobody
// can prepare keys that pile up in one run of slots. A slot keeps the low
// half of its key's hash beside the entry, so growing needs no rehash and
// most probes past other keys compare no bytes.
class KeyIndex {
 public:
  static std::uint64_t hash(std::string_view s) noexcept { return seeded_hash::of(s); }

  void clear() noexcept {
    slots_.clear();
    count_ = 0;
    probes_ = 0;
  }
  bool active() const noexcept { return !slots_.empty(); }
  // Slots find_or_insert examined since the last clear: about 1.5 per key
  // for any set of keys, the whole table's worth if keys collide.
  std::size_t probes() const noexcept { return probes_; }

  // Looks key up among the indexed keys; inserts `index` for it when absent.
  // key_at(i) returns the key of entry i. Returns the index of an equal key
  // already present, or -1.
  template <class KeyAt>
  std::int64_t find_or_insert(std::string_view key, std::uint32_t index, KeyAt&& key_at) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    const auto h = static_cast<std::uint32_t>(hash(key));
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      ++probes_;
      const Slot s = slots_[i];
      if (s.entry == 0) {
        slots_[i] = Slot{index + 1, h};
        ++count_;
        return -1;
      }
      if (s.hash == h && key_at(s.entry - 1) == key) return static_cast<std::int64_t>(s.entry - 1);
    }
  }

 private:
  struct Slot {
    std::uint32_t entry;  // entry index + 1; 0 marks a free slot
    std::uint32_t hash;   // low half of the key's hash
  };

  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{0, 0});
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.entry == 0) continue;
      std::size_t i = s.hash & mask;
      while (slots_[i].entry != 0) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
  std::size_t probes_ = 0;
};

// Objects with more members than this look keys up through a KeyIndex.
inline constexpr std::size_t kLinearKeyLimit = 12;

}  // namespace hv::json::detail
