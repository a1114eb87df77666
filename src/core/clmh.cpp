#include "core/clmh.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/digest.h"

namespace hv {
namespace {

// Counts of earlier atoms per digest: open addressing that doubles at half
// load. The table is kept per thread between values and stamped with a
// generation, so a new value starts from an empty table without clearing or
// allocating one; a table grown past kKeepSlots is released afterwards. A
// value under way holds the table; a second one on the same thread (none
// does so today) gets a table of its own.
class Counts {
 public:
  Counts() : table_(claim()) {}
  Counts(const Counts&) = delete;
  Counts& operator=(const Counts&) = delete;
  ~Counts() {
    if (table_ == &shared_) {
      if (shared_.slots.size() > kKeepSlots) shared_ = Table{};
      busy_ = false;
    }
  }

  // Starts loading the slot a digest will probe first.
  void prefetch(const digest::Digest& d) const noexcept {
    const Table& t = *table_;
    if (t.slots.empty()) return;
    std::size_t i;
    std::memcpy(&i, d.data(), sizeof i);
    __builtin_prefetch(&t.slots[i & (t.slots.size() - 1)]);
  }

  // Returns how many earlier atoms had this digest, and counts this one.
  std::uint32_t bump(const digest::Digest& d) {
    Table& t = *table_;
    if (2 * (t.used + 1) > t.slots.size()) grow(t);
    Slot& s = probe(t, d);
    if (s.gen != t.gen) {
      s = Slot{d, 0, t.gen};
      ++t.used;
    }
    return s.seen++;
  }

 private:
  static constexpr std::size_t kKeepSlots = std::size_t(1) << 16;  // 2.5 MiB
  struct Slot {
    digest::Digest key;
    std::uint32_t seen;
    std::uint32_t gen;  // the slot is empty unless this is the table's gen
  };
  struct Table {
    std::vector<Slot> slots;
    std::uint32_t gen = 1;
    std::size_t used = 0;
  };

  static Slot& probe(Table& t, const digest::Digest& d) noexcept {
    // BLAKE3 output is uniform: its first bytes are a good hash already.
    std::size_t i;
    std::memcpy(&i, d.data(), sizeof i);
    const std::size_t mask = t.slots.size() - 1;
    for (i &= mask;; i = (i + 1) & mask) {
      Slot& s = t.slots[i];
      if (s.gen != t.gen || s.key == d) return s;
    }
  }

  static void grow(Table& t) {
    std::vector<Slot> old;
    old.swap(t.slots);
    t.slots.assign(old.empty() ? 256 : old.size() * 2, Slot{{}, 0, 0});
    const std::uint32_t gen = t.gen;
    t.gen = 1;
    for (const Slot& s : old)
      if (s.gen == gen) probe(t, s.key) = Slot{s.key, s.seen, 1};
  }

  Table* claim() {
    if (busy_) {
      own_ = std::make_unique<Table>();
      return own_.get();
    }
    busy_ = true;
    // A new generation empties every slot; on wrap-around, clear for real.
    if (++shared_.gen == 0) {
      std::fill(shared_.slots.begin(), shared_.slots.end(), Slot{{}, 0, 0});
      shared_.gen = 1;
    }
    shared_.used = 0;
    return &shared_;
  }

  static thread_local Table shared_;
  static thread_local bool busy_;
  std::unique_ptr<Table> own_;
  Table* table_;
};

thread_local Counts::Table Counts::shared_;
thread_local bool Counts::busy_ = false;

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
    // A sink that looks its results up in a table can start the loads of the
    // whole group before the first one is needed.
    if constexpr (requires { sink_.prefetch(out_[0]); })
      for (std::size_t i = 0; i < n; ++i) sink_.prefetch(out_[i]);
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

void xor_into(Clmh& acc, const digest::Digest& d) noexcept {
  for (std::size_t i = 0; i < 32; ++i) acc.bytes[i] ^= d[i];
}

// Sums the terms of atoms fed one by one. Equal digests get their counts in
// whatever order their hashes finish: the multiset of (h, n) pairs, and so
// the XOR of the terms, is the same.
class Accumulator {
 public:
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
  struct TermSink {
    Accumulator* self;
    void operator()(std::size_t, const digest::Digest& d) const { xor_into(self->acc_, d); }
  };
  struct AtomSink {
    Accumulator* self;
    void prefetch(const digest::Digest& h) const noexcept { self->counts_.prefetch(h); }
    void operator()(std::size_t, const digest::Digest& h) const { self->count(h); }
  };

  void count(const digest::Digest& h) { terms_.add_counted(h, counts_.bump(h), 0); }

  Clmh acc_;
  Counts counts_;
  Batch<TermSink> terms_{TermSink{this}};
  Batch<AtomSink> atoms_{AtomSink{this}};
};

}  // namespace

Clmh Clmh::of(std::span<const Atom> atoms) {
  auto acc = std::make_unique<Accumulator>();
  for (const Atom& a : atoms) acc->add(a);
  return acc->result();
}

Clmh Clmh::of_value(const json::Value& v) {
  auto acc = std::make_unique<Accumulator>();
  atom::for_each(v, [&acc](const Atom& a) { acc->add(a); });
  return acc->result();
}

}  // namespace hv
