// Internals shared by the tokenizer's counting paths (bpe.cpp) and its merge
// loops (bpe_merge.cpp): the limits that pick a merge loop, the hash of the
// rank table, and the inline rank lookup. Not for use outside the tokenizer.
//
// Constants and pure functions: safe from any thread at once.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tokenizer/bpe.h"

namespace hv::bpe {
namespace detail {

// Pieces up to this length merge with a scan over all pair ranks whenever
// the next merge is not known otherwise (cheap at this size); longer ones go
// through merge_long's tournament tree, so that a long run of spaces costs
// O(n log n) instead of O(n^2).
constexpr std::size_t linear_max = 128;
constexpr std::size_t short_max = 32;  // merge_short takes pieces up to this length but runs of white space
constexpr unsigned position_bits = 7;  // of a key in merge_linear; ranks take the other 25

// Lookups load 8 bytes at a time; buffers holding a piece keep this much
// zeroed slack after it.
constexpr std::size_t pad = 8;

constexpr std::size_t max_token_length = 255;

// Most lookups while merging are misses (a pair that is no token), and the
// slot table is too large for the inner caches. A 128 KiB filter that does
// fit answers nearly all misses: each token sets two bits of one word, so a
// miss costs one cached load (false positives about 3%, then a full lookup).
// Its bits come from the low end of the hash, the slot index from the high.
constexpr std::size_t filter_words = std::size_t{1} << 14;

inline std::uint64_t filter_bits(std::uint64_t h) noexcept {
  return std::uint64_t{1} << ((h >> 20) & 63) | std::uint64_t{1} << ((h >> 26) & 63);
}

// The windows filter: the 4-byte strings found anywhere in a token, and the
// first and the last 3 bytes of tokens, each setting two bits of one word
// (a few per cent of absent windows pass). Keys carry their kind above the
// bytes, so that the three sets share one table.
constexpr std::size_t window_words = std::size_t{1} << 14;
enum class Window : std::uint64_t { inside = 1, first = 2, last = 3 };

// The boundaries between two characters of three bytes (CJK, kana, Hangul,
// Devanagari and more): by the windows filter's reasoning, whether a token
// may lie over one depends on the two bytes before it and the two after it
// alone. With those of a character of three bytes fixed in form
// (continuation, continuation | lead byte E0 to EF, continuation) the four
// bytes take 22 bits, the index of one bit in a table of 512 KiB that says
// it exactly: the word from the last three bytes, the bit from the first.
constexpr std::size_t wide_join_words = std::size_t{1} << 16;

inline bool is_continuation(unsigned char b) noexcept { return (b & 0xC0) == 0x80; }
inline bool is_lead_of_three(unsigned char b) noexcept { return (b & 0xF0) == 0xE0; }

inline std::size_t wide_join_word(unsigned char before, unsigned char lead, unsigned char after) noexcept {
  return std::size_t{before & 63u} << 10 | std::size_t{lead & 15u} << 6 | (after & 63u);
}

inline std::uint64_t load8(const unsigned char* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// Keeps the first n bytes of a little-endian load.
inline std::uint64_t keep(std::size_t n) noexcept { return n >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1; }

// One 64x64->128-bit multiply with its halves folded together: every bit
// of the result depends on every bit of both inputs, for one multiply's
// latency (lookups sit on the merge loops' chain of dependent steps).
inline std::uint64_t fold(std::uint64_t a, std::uint64_t b) noexcept {
  __extension__ using Wide = unsigned __int128;
  const Wide m = Wide{a} * b;
  return static_cast<std::uint64_t>(m) ^ static_cast<std::uint64_t>(m >> 64);
}

inline std::uint64_t window_hash(Window kind, std::uint32_t bytes) noexcept {
  return fold(static_cast<std::uint64_t>(kind) << 32 | bytes, 0x9E3779B97F4A7C15ull);
}

inline std::uint64_t hash(std::uint64_t head, const unsigned char* p, std::size_t n) noexcept {
  std::uint64_t h = fold(head ^ 0x243F6A8885A308D3ull, 0x9E3779B97F4A7C15ull + n);
  for (std::size_t i = 8; i < n; i += 8) h = fold(h ^ (load8(p + i) & keep(n - i)), 0xBF58476D1CE4E5B9ull);
  return h;
}

}  // namespace detail

// Lookups of up to 8 bytes (nearly all of them) stay inline in the merge
// loops; longer ones take rank_long.
[[gnu::always_inline]] inline std::uint32_t Vocabulary::rank_padded(const unsigned char* p, std::size_t n) const noexcept {
  using namespace detail;
  if (n > 8) return rank_long(p, n);
  if (n == 2) return pair_ranks_[p[0] << 8 | p[1]];
  const std::uint64_t head = load8(p) & keep(n);
  const std::uint64_t h = hash(head, p, n);
  const std::uint64_t bits = filter_bits(h);
  if ((filter_[h & (filter_words - 1)] & bits) != bits) return no_rank;
  const std::size_t mask = (std::size_t{1} << (64 - shift_)) - 1;
  for (std::size_t i = h >> shift_;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.rank == no_rank) return no_rank;
    if (s.head == head && (s.where & 0xFF) == n) return s.rank;
  }
}

}  // namespace hv::bpe
