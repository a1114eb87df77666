// A bounded cache of token counts by the exact bytes they count, one per
// thread: natural text repeats its words, and a repeated word then costs one
// hash and one compare in place of a rank lookup or a run of merges. The
// vocabulary's counting paths use it for pieces and for the segments of
// long pieces.
//
// local() gives the calling thread's own cache, valid until that thread ends:
// never hand it to another thread. Each cache is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace hv::bpe {

// Token counts of byte strings of up to 8 * Words bytes, in 4 * Sets
// entries of 8 * Words + 8 bytes, four to a set. An entry holds the whole
// string, so a hit is exact. A miss takes the place of the oldest entry of
// its set, so the table never grows. Four ways rather than two: at the
// loads that real text brings (the distinct words of a few hundred KiB) a
// good share of the sets are asked for three strings or more, which two
// ways would evict in turn on every pass. Sets are picked by a hash keyed
// with a per-process random seed: input cannot be chosen in advance to make
// its strings share sets.
template <std::size_t Words, std::size_t Sets>
class CountTable {
 public:
  static constexpr std::size_t key_max = 8 * Words;
  static constexpr std::size_t ways = 4;

  struct Entry {
    std::uint64_t bytes[Words];  // the key, zero-padded
    std::uint32_t length;        // 0: empty
    std::uint32_t count;
  };

  // A key and the set it maps to.
  struct Probe {
    std::uint64_t bytes[Words];
    std::uint64_t length;
    Entry* set;

    bool matches(const Entry& e) const noexcept {
      std::uint64_t diff = e.length ^ length;
      for (std::size_t i = 0; i < Words; ++i) diff |= e.bytes[i] ^ bytes[i];
      return diff == 0;
    }
    // Returns the cached count, or 0 when no entry of the set holds the key.
    std::size_t hit() const noexcept {
      // The first eight bytes tell most entries apart in one compare.
      for (std::size_t w = 0; w < ways; ++w) {
        if (set[w].bytes[0] == bytes[0] && matches(set[w])) return set[w].count;
      }
      return 0;
    }
    // Stores a count for the key in place of the set's oldest entry.
    void fill(std::size_t count) const noexcept {
      for (std::size_t w = ways - 1; w > 0; --w) set[w] = set[w - 1];
      for (std::size_t i = 0; i < Words; ++i) set[0].bytes[i] = bytes[i];
      set[0].length = static_cast<std::uint32_t>(length);
      set[0].count = static_cast<std::uint32_t>(count);
    }
  };

  // Returns the probe for p[0, n). Requires: 0 < n <= key_max, and
  // p[0, n + 8) readable (the bytes past n are not part of the key).
  [[gnu::always_inline]] Probe probe(const unsigned char* p, std::size_t n, const std::uint64_t* seed) noexcept {
    Probe k{};
    k.length = n;
    k.bytes[0] = load(p, n);
    if constexpr (Words <= 3) {
      if (n > 8) {
        k.bytes[1] = load(p + 8, n - 8);
        if (n > 16) k.bytes[2] = load(p + 16, n - 16);
      }
    } else {
      for (std::size_t i = 1; 8 * i < n; ++i) k.bytes[i] = load(p + 8 * i, n - 8 * i);
    }
    std::uint64_t h = mix(k.bytes[0] ^ seed[0], k.bytes[1] ^ seed[1]) ^ mix(k.bytes[2] ^ seed[2], n ^ seed[3]);
    for (std::size_t i = 3; i < Words; i += 2) {
      h ^= mix(k.bytes[i] ^ seed[(i + 1) & 7], (i + 1 < Words ? k.bytes[i + 1] : 0) ^ seed[(i + 2) & 7]);
    }
    k.set = &entries_[ways * ((h >> 32) * Sets >> 32)];
    return k;
  }

 private:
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

  alignas(128) Entry entries_[ways * Sets] = {};
};

// The cache: strings of 3 to 24 bytes (words, and the segments of long
// pieces) in 16384 entries of 32 bytes, 512 KiB; strings of 25 to 56 bytes
// (long words of scripts outside ASCII, runs of CJK) in 6144 entries of 64
// bytes, 384 KiB (real Chinese and Japanese text have more than 2048
// distinct pieces of that length in 256 KiB); strings of 57 to 120 bytes
// (runs of kana and kanji between punctuation, which would otherwise be
// cut and merged again each time) in 1024 entries of 128 bytes, 128 KiB.
// 1 MiB in all. Not thread-safe: each thread uses its own, through local().
class CountCache {
 public:
  using Short = CountTable<3, 4096>;
  using Long = CountTable<7, 1536>;
  using Longer = CountTable<15, 256>;
  static constexpr std::size_t key_max = Longer::key_max;

  // Returns the calling thread's cache, zeroed on the thread's first call
  // and freed when the thread ends.
  static CountCache& local();

  // Returns the probe for p[0, n) in the table of short strings. Requires:
  // 3 <= n <= Short::key_max, and p[0, n + 8) readable.
  [[gnu::always_inline]] Short::Probe probe_short(const unsigned char* p, std::size_t n) noexcept {
    return short_.probe(p, n, seed_);
  }
  // Returns the probe for p[0, n) in the table of long strings. Requires:
  // Short::key_max < n <= Long::key_max, and p[0, n + 8) readable.
  Long::Probe probe_long(const unsigned char* p, std::size_t n) noexcept { return long_.probe(p, n, seed_); }
  // Returns the probe for p[0, n) in the table of the longest strings.
  // Requires: Long::key_max < n <= Longer::key_max, and p[0, n + 8) readable.
  Longer::Probe probe_longer(const unsigned char* p, std::size_t n) noexcept { return longer_.probe(p, n, seed_); }

 private:
  CountCache() noexcept;

  Short short_;
  Long long_;
  Longer longer_;
  std::uint64_t seed_[8];
};

static_assert(sizeof(CountCache::Short::Entry) == 32 && sizeof(CountCache::Long::Entry) == 64 &&
              sizeof(CountCache::Longer::Entry) == 128);
// The size that include/halvorn.h states as kept per thread.
static_assert(sizeof(CountCache) <= (std::size_t{1024} << 10) + 128);

}  // namespace hv::bpe
