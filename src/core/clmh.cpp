#include "core/clmh.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/digest.h"
#include "platform/seeded_hash.h"

namespace hv {
namespace {

// Counts of earlier atoms per digest: open addressing that doubles at half
// load. The table is kept per thread between values and stamped with a
// generation, so a new value starts from an empty table without clearing or
// allocating one; a table grown past kKeepSlots is released afterwards. A
// value under way holds the table; a second one on the same thread (none
// does so today) gets a table of its own.
//
// Beside it sits a memo of recently met atoms: the digest h of an atom's
// kind and text, and the slot that counts it. Records repeat their keys and
// many of their values, so most atoms of a table are met again; a hit skips
// hashing the atom and probing for its count. The memo is direct-mapped: an
// atom only ever looks at one entry, and atoms that share an entry merely
// miss, so no input can make a lookup cost more than one comparison.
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
    __builtin_prefetch(&t.slots[home(t, d)]);
  }

  // Returns how many earlier atoms had this digest, and counts this one;
  // `slot` receives the slot that counts it (valid until the memo's next
  // generation).
  std::uint32_t bump(const digest::Digest& d, std::uint32_t& slot) {
    Table& t = *table_;
    if (2 * (t.used + 1) > t.slots.size()) grow(t);
    Slot& s = probe(t, d);
    if (s.gen != t.gen) {
      s = Slot{d, 0, t.gen};
      ++t.used;
    }
    slot = static_cast<std::uint32_t>(&s - t.slots.data());
    return s.seen++;
  }

  // Returns the memo entry of an atom whose digest and slot are known, or
  // null.
  const digest::Digest* recall(std::uint8_t head, std::string_view text, std::uint32_t& slot) const noexcept {
    const Table& t = *table_;
    if (t.memo.empty()) return nullptr;
    const Memo& m = t.memo[memo_index(head, text)];
    if (m.gen != t.memo_gen || m.head != head || m.len != text.size() ||
        std::memcmp(m.text, text.data(), text.size()) != 0)
      return nullptr;
    slot = m.slot;
    return &m.h;
  }
  // Counts one more atom in a slot that recall gave.
  std::uint32_t bump_slot(std::uint32_t slot) noexcept { return table_->slots[slot].seen++; }
  // Remembers an atom's digest and slot. Requires: text outlives the value
  // under way.
  void remember(std::uint8_t head, std::string_view text, const digest::Digest& h, std::uint32_t slot) {
    Table& t = *table_;
    if (t.memo.empty()) t.memo.assign(kMemoSize, Memo{});
    t.memo[memo_index(head, text)] =
        Memo{text.data(), static_cast<std::uint32_t>(text.size()), head, slot, t.memo_gen, h};
  }

 private:
  static constexpr std::size_t kKeepSlots = std::size_t(1) << 16;  // 2.5 MiB
  static constexpr std::size_t kMemoSize = 1024;                    // 56 KiB
  struct Slot {
    digest::Digest key;
    std::uint32_t seen;
    std::uint32_t gen;  // the slot is empty unless this is the table's gen
  };
  struct Memo {
    const char* text = nullptr;
    std::uint32_t len = 0;
    std::uint8_t head = 0;
    std::uint32_t slot = 0;
    std::uint32_t gen = 0;  // the entry is empty unless this is the memo's gen
    digest::Digest h{};
  };
  struct Table {
    std::vector<Slot> slots;
    std::uint32_t gen = 1;
    std::size_t used = 0;
    int bits = 0;  // log2 of the slot count
    std::vector<Memo> memo;
    std::uint32_t memo_gen = 1;
  };

  // The memo entry of an atom: a cheap mix of its kind, length and first and
  // last bytes. Texts that agree there share an entry and only miss.
  static std::size_t memo_index(std::uint8_t head, std::string_view t) noexcept {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    const std::size_t n = t.size();
    if (n >= 8) {
      std::memcpy(&a, t.data(), 8);
      std::memcpy(&b, t.data() + n - 8, 8);
    } else if (n >= 4) {
      std::uint32_t x;
      std::uint32_t y;
      std::memcpy(&x, t.data(), 4);
      std::memcpy(&y, t.data() + n - 4, 4);
      a = x;
      b = y;
    } else if (n > 0) {
      a = static_cast<std::uint8_t>(t[0]) | static_cast<std::uint64_t>(static_cast<std::uint8_t>(t[n / 2])) << 8 |
          static_cast<std::uint64_t>(static_cast<std::uint8_t>(t[n - 1])) << 16;
    }
    std::uint64_t h = (a * 0x9E3779B97F4A7C15ull) ^ (b + n * 0xC2B2AE3D27D4EB4Full) ^ head;
    h *= 0xFF51AFD7ED558CCDull;
    return static_cast<std::size_t>(h >> 54);  // 10 bits: kMemoSize entries
  }

  // The slot a digest probes first. The digests are of input the sender
  // chooses, and BLAKE3 is public: anyone may grind atoms whose digests
  // agree in their low bits. The first 8 bytes are therefore multiplied by
  // an odd number drawn from the process's random key and the table takes
  // the high bits of the product, which such atoms cannot aim at.
  static std::size_t home(const Table& t, const digest::Digest& d) noexcept {
    static const std::uint64_t multiplier = seeded_hash::of("clmh counts") | 1;
    std::uint64_t x;
    std::memcpy(&x, d.data(), sizeof x);
    return static_cast<std::size_t>((x * multiplier) >> (64 - t.bits));
  }

  static Slot& probe(Table& t, const digest::Digest& d) noexcept {
    const std::size_t mask = t.slots.size() - 1;
    for (std::size_t i = home(t, d);; i = (i + 1) & mask) {
      Slot& s = t.slots[i];
      if (s.gen != t.gen || s.key == d) return s;
    }
  }

  static void grow(Table& t) {
    std::vector<Slot> old;
    old.swap(t.slots);
    t.slots.assign(old.empty() ? 256 : old.size() * 2, Slot{{}, 0, 0});
    t.bits = std::countr_zero(t.slots.size());
    const std::uint32_t gen = t.gen;
    t.gen = 1;
    for (const Slot& s : old)
      if (s.gen == gen) probe(t, s.key) = Slot{s.key, s.seen, 1};
    next_memo_gen(t);  // every remembered slot moved
  }

  static void next_memo_gen(Table& t) {
    // On wrap-around, clear for real.
    if (++t.memo_gen == 0) {
      std::fill(t.memo.begin(), t.memo.end(), Memo{});
      t.memo_gen = 1;
    }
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
    next_memo_gen(shared_);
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
// a sink with the tag it was queued under and the message itself (valid
// during the call). A message is at most one block.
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
    for (std::size_t i = 0; i < n; ++i) sink_(tags_[i], out_[i], views_[i]);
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
    const auto head = static_cast<std::uint8_t>(a.kind + 1);
    if (a.text.size() >= 64) {
      std::uint32_t slot;
      count(long_atom_digest(a), slot);
      return;
    }
    std::uint32_t slot;
    if (const digest::Digest* h = counts_.recall(head, a.text, slot)) {
      terms_.add_counted(*h, counts_.bump_slot(slot), 0);
      return;
    }
    // The tag keeps where the text lives, for the memo.
    atoms_.add(head, a.text, reinterpret_cast<std::uintptr_t>(a.text.data()));
  }

  const Clmh& result() {
    atoms_.flush();
    terms_.flush();
    return acc_;
  }

 private:
  struct TermSink {
    Accumulator* self;
    void operator()(std::size_t, const digest::Digest& d, std::string_view) const { xor_into(self->acc_, d); }
  };
  struct AtomSink {
    Accumulator* self;
    void prefetch(const digest::Digest& h) const noexcept { self->counts_.prefetch(h); }
    // The message is the kind byte and a copy of the text; the tag points
    // at the text itself.
    void operator()(std::size_t tag, const digest::Digest& h, std::string_view message) const {
      std::uint32_t slot;
      self->count(h, slot);
      const auto head = static_cast<std::uint8_t>(message[0]);
      self->counts_.remember(head, std::string_view(reinterpret_cast<const char*>(tag), message.size() - 1), h, slot);
    }
  };

  void count(const digest::Digest& h, std::uint32_t& slot) { terms_.add_counted(h, counts_.bump(h, slot), 0); }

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
