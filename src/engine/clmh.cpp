#include "engine/clmh.h"

#include <cstring>
#include <functional>
#include <memory>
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

// Short messages hashed in groups (digest::of_many), each result handed to
// a sink with the tag it was queued under. A message is at most one block.
template <class Sink>
class Batch {
 public:
  explicit Batch(Sink sink) : sink_(std::move(sink)) {}
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  void add(std::uint8_t head, std::string_view body, std::size_t tag) {
    char* slot = blocks_[n_];
    slot[0] = static_cast<char>(head);
    std::memcpy(slot + 1, body.data(), body.size());
    queue(body.size() + 1, tag);
  }
  // Queues h followed by n as 4 bytes, least significant first.
  void add_counted(const digest::Digest& h, std::uint32_t n, std::size_t tag) {
    char* slot = blocks_[n_];
    std::memcpy(slot, h.data(), 32);
    for (int i = 0; i < 4; ++i) slot[32 + i] = static_cast<char>(n >> (8 * i));
    queue(36, tag);
  }
  void flush() {
    if (n_ == 0) return;
    digest::of_many(std::span<const std::string_view>(views_, n_), std::span<digest::Digest>(out_, n_));
    const std::size_t n = n_;
    n_ = 0;  // the sink may queue more
    for (std::size_t i = 0; i < n; ++i) sink_(tags_[i], out_[i]);
  }

 private:
  static constexpr std::size_t kSize = 256;
  void queue(std::size_t len, std::size_t tag) {
    views_[n_] = std::string_view(blocks_[n_], len);
    tags_[n_] = tag;
    if (++n_ == kSize) flush();
  }

  Sink sink_;
  char blocks_[kSize][64];
  std::string_view views_[kSize];
  std::size_t tags_[kSize];
  digest::Digest out_[kSize];
  std::size_t n_ = 0;
};

// h of an atom whose kind byte and text exceed one block, streamed.
digest::Digest long_atom_digest(const Atom& a) {
  const std::uint8_t kind = static_cast<std::uint8_t>(a.kind + 1);
  digest::Hasher hasher;
  hasher.update(&kind, 1);
  hasher.update(a.text);
  return hasher.finalize();
}

digest::Digest counted_digest(const digest::Digest& h, std::uint32_t n) {
  std::uint8_t term[36];
  std::memcpy(term, h.data(), 32);
  for (int i = 0; i < 4; ++i) term[32 + i] = static_cast<std::uint8_t>(n >> (8 * i));
  return digest::of(std::string_view(reinterpret_cast<const char*>(term), sizeof term));
}

void xor_into(Clmh& acc, const digest::Digest& d) noexcept {
  for (std::size_t i = 0; i < 32; ++i) acc.bytes[i] ^= d[i];
}

std::uint64_t atom_hash(const Atom& a) noexcept {
  return std::hash<std::string_view>{}(a.text) * 31 + a.kind;
}

// Sums the terms of atoms fed one by one. Equal digests get their counts in
// whatever order their hashes finish: the multiset of (h, n) pairs, and so
// the XOR of the terms, is the same.
class Accumulator {
 public:
  explicit Accumulator(std::size_t atoms)
      : counts_(atoms),
        terms_([this](std::size_t, const digest::Digest& d) { xor_into(acc_, d); }),
        atoms_([this](std::size_t, const digest::Digest& h) { count(h); }) {}

  void add(const Atom& a) {
    if (a.text.size() < 64)
      atoms_.add(static_cast<std::uint8_t>(a.kind + 1), a.text, 0);
    else
      count(long_atom_digest(a));
  }

  const Clmh& result() {
    atoms_.flush();
    terms_.flush();
    return acc_;
  }

 private:
  void count(const digest::Digest& h) { terms_.add_counted(h, counts_.bump(h), 0); }

  using Sink = std::function<void(std::size_t, const digest::Digest&)>;
  Clmh acc_;
  Counts counts_;
  Batch<Sink> terms_;
  Batch<Sink> atoms_;
};

}  // namespace

Clmh Clmh::of(std::span<const Atom> atoms) {
  auto acc = std::make_unique<Accumulator>(atoms.size());
  for (const Atom& a : atoms) acc->add(a);
  return acc->result();
}

Clmh Clmh::of_value(const json::Value& v) {
  auto acc = std::make_unique<Accumulator>(atom::count(v));
  atom::for_each(v, [&acc](const Atom& a) { acc->add(a); });
  return acc->result();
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
      entries_.push_back(Entry{a.text, a.kind, {}, 0, 0});
    }
    ++entries_[static_cast<std::size_t>(e)].count;
  });
  // Pass 2: each distinct atom's digest.
  using Sink = std::function<void(std::size_t, const digest::Digest&)>;
  auto hashes = std::make_unique<Batch<Sink>>([this](std::size_t i, const digest::Digest& h) { entries_[i].h = h; });
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    Entry& e = entries_[i];
    if (e.text.size() < 64)
      hashes->add(static_cast<std::uint8_t>(e.kind + 1), e.text, i);
    else
      e.h = long_atom_digest(Atom{e.text, e.kind});
  }
  hashes->flush();
  // Pass 3: every counted digest, grouped per entry.
  std::size_t next = 0;
  for (Entry& e : entries_) {
    e.first = next;
    next += e.count;
  }
  counted_.resize(next);
  auto terms = std::make_unique<Batch<Sink>>([this](std::size_t at, const digest::Digest& d) {
    counted_[at] = d;
    xor_into(clmh_, d);
  });
  for (const Entry& e : entries_)
    for (std::uint32_t n = 0; n < e.count; ++n) terms->add_counted(e.h, n, e.first + n);
  terms->flush();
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
