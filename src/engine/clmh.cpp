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

digest::Digest atom_digest(const Atom& a) {
  const std::uint8_t kind = static_cast<std::uint8_t>(a.kind + 1);
  // Most atoms fit one block with their kind byte: hash them in one piece.
  if (a.text.size() < 64) {
    char buf[64];
    buf[0] = static_cast<char>(kind);
    std::memcpy(buf + 1, a.text.data(), a.text.size());
    return digest::of(std::string_view(buf, a.text.size() + 1));
  }
  digest::Hasher hasher;
  hasher.update(&kind, 1);
  hasher.update(a.text);
  return hasher.finalize();
}

digest::Digest counted_digest(const digest::Digest& h, std::uint32_t n) {
  std::uint8_t term[36];
  std::memcpy(term, h.data(), 32);
  term[32] = static_cast<std::uint8_t>(n);
  term[33] = static_cast<std::uint8_t>(n >> 8);
  term[34] = static_cast<std::uint8_t>(n >> 16);
  term[35] = static_cast<std::uint8_t>(n >> 24);
  return digest::of(std::string_view(reinterpret_cast<const char*>(term), sizeof term));
}

void xor_into(Clmh& acc, const digest::Digest& d) noexcept {
  for (std::size_t i = 0; i < 32; ++i) acc.bytes[i] ^= d[i];
}

std::uint64_t atom_hash(const Atom& a) noexcept {
  return std::hash<std::string_view>{}(a.text) * 31 + a.kind;
}

class Accumulator {
 public:
  explicit Accumulator(std::size_t atoms) : counts_(atoms) {}

  void add(const Atom& a) {
    const digest::Digest h = atom_digest(a);
    xor_into(acc_, counted_digest(h, counts_.bump(h)));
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

ClmhMemo::ClmhMemo(const json::Value& v) {
  // Pass 1: distinct atoms and their counts.
  const std::size_t atoms = atom::count(v);
  std::size_t cap = 16;
  while (cap < atoms + atoms / 2) cap <<= 1;
  slots_.assign(cap, 0);
  entries_.reserve(atoms);
  atom::for_each(v, [&](const Atom& a) {
    const std::uint64_t hash = atom_hash(a);
    std::int64_t e = find(a, hash);
    if (e < 0) {
      std::size_t i = hash & (slots_.size() - 1);
      while (slots_[i] != 0) i = (i + 1) & (slots_.size() - 1);
      e = static_cast<std::int64_t>(entries_.size());
      slots_[i] = static_cast<std::uint32_t>(e + 1);
      entries_.push_back(Entry{a.text, a.kind, atom_digest(a), 0, 0});
    }
    ++entries_[static_cast<std::size_t>(e)].count;
  });
  // Pass 2: every counted digest, grouped per entry.
  counted_.reserve(atoms);
  for (Entry& e : entries_) {
    e.first = counted_.size();
    for (std::uint32_t n = 0; n < e.count; ++n) {
      counted_.push_back(counted_digest(e.h, n));
      xor_into(clmh_, counted_.back());
    }
  }
}

std::int64_t ClmhMemo::find(const Atom& a, std::uint64_t hash) const noexcept {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint32_t s = slots_[i];
    if (s == 0) return -1;
    const Entry& e = entries_[s - 1];
    if (e.kind == a.kind && e.text == a.text) return static_cast<std::int64_t>(s - 1);
  }
}

Clmh ClmhMemo::of_value(const json::Value& other) const {
  Clmh acc;
  std::vector<std::uint32_t> seen(entries_.size(), 0);
  // Atoms the memo does not know are counted among themselves.
  std::vector<Atom> unknown;
  atom::for_each(other, [&](const Atom& a) {
    const std::int64_t e = find(a, atom_hash(a));
    if (e < 0) {
      unknown.push_back(a);
      return;
    }
    const Entry& entry = entries_[static_cast<std::size_t>(e)];
    const std::uint32_t n = seen[static_cast<std::size_t>(e)]++;
    xor_into(acc, n < entry.count ? counted_[entry.first + n] : counted_digest(entry.h, n));
  });
  const Clmh rest = Clmh::of(unknown);
  for (std::size_t i = 0; i < 32; ++i) acc.bytes[i] ^= rest.bytes[i];
  return acc;
}

}  // namespace hv
