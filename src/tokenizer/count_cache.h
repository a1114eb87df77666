// A bounded cache of token counts by the exact bytes they count, one per
// thread: natural text repeats its words, and a repeated word then costs one
// hash and one compare in place of a rank lookup or a run of merges. The
// vocabulary's counting paths use it for pieces and for the segments of
// long pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace hv::bpe {

// A table of 8192 entries (256 KiB) from byte strings of 3 to key_max bytes
// to their token counts, in sets of two entries that share one cache line.
// An entry holds the whole string, so a hit is exact. A miss takes the place
// of the older entry of its set, so the table never grows. Sets are picked
// by a hash keyed with a per-process random seed: input cannot be chosen in
// advance to make its strings share sets. Not thread-safe: each thread uses
// its own, through local().
class CountCache {
 public:
  static constexpr std::size_t key_max = 24;
  static constexpr unsigned set_bits = 12;
  static constexpr std::size_t size_bytes = std::size_t{64} << set_bits;

  // Returns the calling thread's cache, zeroed on the thread's first call
  // and freed when the thread ends.
  static CountCache& local();

  struct Entry {
    std::uint64_t bytes[3];  // the key, zero-padded
    std::uint32_t length;    // 0: empty
    std::uint32_t count;
  };

  // A key and the set it maps to.
  struct Probe {
    std::uint64_t bytes[3];
    std::uint64_t length;
    Entry* set;

    bool matches(const Entry& e) const noexcept {
      return ((e.bytes[0] ^ bytes[0]) | (e.bytes[1] ^ bytes[1]) | (e.bytes[2] ^ bytes[2]) | (e.length ^ length)) == 0;
    }
    // Returns the cached count, or 0 when neither entry of the set holds the key.
    std::size_t hit() const noexcept {
      if (matches(set[0])) return set[0].count;
      if (matches(set[1])) return set[1].count;
      return 0;
    }
    // Stores a count for the key in place of the set's older entry.
    void fill(std::size_t count) const noexcept {
      set[1] = set[0];
      set[0] = {{bytes[0], bytes[1], bytes[2]}, static_cast<std::uint32_t>(length), static_cast<std::uint32_t>(count)};
    }
  };

  // Returns the probe for p[0, n). Requires: 3 <= n <= key_max, and
  // p[0, n + 8) readable (the bytes past n are not part of the key).
  [[gnu::always_inline]] Probe probe(const unsigned char* p, std::size_t n) noexcept {
    Probe k{{load(p, n), 0, 0}, n, nullptr};
    if (n > 8) {
      k.bytes[1] = load(p + 8, n - 8);
      if (n > 16) k.bytes[2] = load(p + 16, n - 16);
    }
    const std::uint64_t h = mix(k.bytes[0] ^ seed_[0], k.bytes[1] ^ seed_[1]) ^ mix(k.bytes[2] ^ seed_[2], n ^ seed_[3]);
    k.set = &entries_[2 * (h >> (64 - set_bits))];
    return k;
  }

 private:
  CountCache() noexcept;

  // The first min(n, 8) bytes at p as a little-endian number.
  static std::uint64_t load(const unsigned char* p, std::size_t n) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) v = __builtin_bswap64(v);
    const unsigned drop = n >= 8 ? 0 : static_cast<unsigned>(64 - 8 * n);
    return v << drop >> drop;
  }
  // A 64x64->128-bit multiply with its halves folded together.
  static std::uint64_t mix(std::uint64_t a, std::uint64_t b) noexcept {
    __extension__ using Wide = unsigned __int128;
    const Wide m = Wide{a} * b;
    return static_cast<std::uint64_t>(m) ^ static_cast<std::uint64_t>(m >> 64);
  }

  alignas(64) Entry entries_[std::size_t{2} << set_bits] = {};
  std::uint64_t seed_[4];
};

static_assert(sizeof(CountCache::Entry) == 32);

}  // namespace hv::bpe
