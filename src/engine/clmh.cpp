#include "engine/clmh.h"

#include <cstring>
#include <vector>

#include "platform/digest.h"

namespace hv {
namespace {

// Counts of earlier atoms per digest: open addressing over a table sized
// once for the number of atoms (an upper bound on distinct digests), so it
// never grows and costs no allocation per atom. A stored value is the count
// plus one; zero marks an empty slot.
class Counts {
 public:
  explicit Counts(std::size_t atoms) {
    std::size_t cap = 16;
    while (cap < atoms + atoms / 2) cap <<= 1;
    slots_.resize(cap);
    mask_ = cap - 1;
  }

  // Returns how many earlier atoms had this digest, and counts this one.
  std::uint32_t bump(const digest::Digest& d) noexcept {
    // BLAKE3 output is uniform: its first bytes are a good hash already.
    std::size_t i;
    std::memcpy(&i, d.data(), sizeof i);
    for (i &= mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.seen_plus_one == 0) {
        s.key = d;
        s.seen_plus_one = 1;
        return 0;
      }
      if (s.key == d) return s.seen_plus_one++;
    }
  }

 private:
  struct Slot {
    digest::Digest key;
    std::uint32_t seen_plus_one = 0;
  };
  std::vector<Slot> slots_;
  std::size_t mask_;
};

class Accumulator {
 public:
  explicit Accumulator(std::size_t atoms) : counts_(atoms) {}

  void add(const Atom& a) {
    digest::Hasher hasher;
    const std::uint8_t kind = static_cast<std::uint8_t>(a.kind + 1);
    hasher.update(&kind, 1);
    hasher.update(a.text);
    const digest::Digest h = hasher.finalize();

    const std::uint32_t n = counts_.bump(h);
    std::uint8_t term[36];
    std::memcpy(term, h.data(), 32);
    term[32] = static_cast<std::uint8_t>(n);
    term[33] = static_cast<std::uint8_t>(n >> 8);
    term[34] = static_cast<std::uint8_t>(n >> 16);
    term[35] = static_cast<std::uint8_t>(n >> 24);

    hasher.reset();
    hasher.update(term, sizeof term);
    const digest::Digest d = hasher.finalize();
    for (std::size_t i = 0; i < 32; ++i) acc_.bytes[i] ^= d[i];
  }

  const Clmh& result() const noexcept { return acc_; }

 private:
  Clmh acc_;
  Counts counts_;
};

}  // namespace

Clmh Clmh::of(std::span<const Atom> atoms) {
  Accumulator acc(atoms.size());
  for (const Atom& a : atoms) acc.add(a);
  return acc.result();
}

Clmh Clmh::of_value(const json::Value& v) {
  Accumulator acc(atom::count(v));
  atom::for_each(v, [&acc](const Atom& a) { acc.add(a); });
  return acc.result();
}

}  // namespace hv
