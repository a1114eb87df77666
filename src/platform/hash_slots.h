// Open-addressing slots for the hash sets and indexes that are filled from
// input (an object's keys, the distinct cells of a table).
//
// One thread at a time per table; distinct ones are independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/huge_pages.h"

namespace hv::hash_slots {

// Indexes into a caller's list of entries, at most half full. A slot keeps
// the low half of its entry's hash beside the index, so growing needs no
// rehash and most probes past other entries compare nothing. The caller
// hashes its entries, with seeded_hash when they come from input: nobody can
// then prepare entries that pile up in one run of slots.
class Slots {
 public:
  void clear() noexcept {
    slots_.clear();
    count_ = 0;
    probes_ = 0;
  }
  void swap(Slots& o) noexcept {
    slots_.swap(o.slots_);
    std::swap(count_, o.count_);
    std::swap(probes_, o.probes_);
  }
  bool active() const noexcept { return !slots_.empty(); }
  // Slots find_or_insert examined since the last clear: about 1.5 per entry
  // for any set of entries, the whole table's worth if hashes collide.
  std::size_t probes() const noexcept { return probes_; }

  // Looks for an entry of hash h that equal(i) accepts, i being an index
  // inserted before; inserts `index` under h when there is none. Returns
  // the index of the equal entry, or -1.
  template <class Equal>
  std::int64_t find_or_insert(std::uint32_t h, std::uint32_t index, Equal&& equal) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      ++probes_;
      const Slot s = slots_[i];
      if (s.entry == 0) {
        slots_[i] = Slot{index + 1, h};
        ++count_;
        return -1;
      }
      if (s.hash == h && equal(s.entry - 1)) return static_cast<std::int64_t>(s.entry - 1);
    }
  }

 private:
  struct Slot {
    std::uint32_t entry;  // entry index + 1; 0 marks a free slot
    std::uint32_t hash;   // low half of the entry's hash
  };

  void grow() {
    huge_pages::Vector<Slot> old;
    old.swap(slots_);
    const std::size_t n = old.empty() ? 64 : old.size() * 2;
    huge_pages::reserve(slots_, n);
    slots_.assign(n, Slot{0, 0});
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.entry == 0) continue;
      std::size_t i = s.hash & mask;
      while (slots_[i].entry != 0) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }

  huge_pages::Vector<Slot> slots_;
  std::size_t count_ = 0;
  std::size_t probes_ = 0;
};

}  // namespace hv::hash_slots
