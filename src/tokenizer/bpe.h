// Byte-level byte-pair encoding over a rank-ordered vocabulary: exact rank
// lookup of byte strings and the merge loop that counts the tokens of one
// pre-split piece. Used by the cl100k tokenizer.
//
// A Vocabulary refers to its packed bytes, which must outlive it. Immutable
// once built: any number of threads may count with one at once, each passing
// a CountCache of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "tokenizer/count_cache.h"

namespace hv::bpe {

// The rank of a byte string that is not in the vocabulary.
inline constexpr std::uint32_t no_rank = 0xFFFFFFFF;

// An immutable vocabulary of byte strings; a token's rank is its position in
// the list, and a lower rank merges first. Safe to use from many threads.
class Vocabulary {
 public:
  // Builds the lookup from packed tokens in rank order, each one length byte
  // then its bytes; every single byte must be a token. The packed bytes are
  // referenced, not copied, and must outlive the vocabulary.
  explicit Vocabulary(std::string_view packed);

  // Returns the number of tokens.
  std::size_t size() const noexcept { return size_; }

  // Returns the rank of a byte string, or no_rank.
  std::uint32_t rank(std::string_view bytes) const noexcept;

  // Returns the number of tokens the merge loop cuts a piece into: one when
  // the piece is a token, else the parts left once no adjacent pair forms a
  // token, merging the lowest-ranked pair first (leftmost on ties).
  std::size_t count(std::string_view piece) const;

  // Returns the same count for the piece text[at, at + n), reading the text
  // around it in place of a copy. Requires: at + n <= text.size().
  std::size_t count(std::string_view text, std::size_t at, std::size_t n) const;

  // Returns the same count, taking the counts of the piece or of its
  // segments from the cache where it holds them and storing those it
  // computes. Requires: at + n <= text.size().
  [[gnu::always_inline]] std::size_t count(std::string_view text, std::size_t at, std::size_t n, CountCache& cache) const {
    // Inline up to the cache's answer: most pieces of natural text are there.
    if (n > 2 && n <= CountCache::Short::key_max && text.size() - at - n >= 8) {
      const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + at;
      const CountCache::Short::Probe probe = cache.probe_short(p, n);
      if (const std::size_t hit = probe.hit()) return hit;
      return count_missed(p, n, cache, probe);
    }
    if (n == 1) return 1;
    if (n == 2) return pair_ranks_[static_cast<unsigned char>(text[at]) << 8 | static_cast<unsigned char>(text[at + 1])] == no_rank ? 2 : 1;
    return count_in(text, at, n, &cache);
  }

  // Returns the same count by the textbook quadratic loop over the whole
  // piece (the reference that tests hold the fast paths to).
  std::size_t count_quadratic(std::string_view piece) const;

 private:
  struct Slot {
    std::uint64_t head;   // first 8 bytes, zero-padded
    std::uint32_t rank;   // no_rank: empty slot
    std::uint32_t where;  // offset into packed_ << 8 | length
  };

  // Lookups read 8 bytes at a time: p[0, n + 8) must be readable.
  std::uint32_t rank_padded(const unsigned char* p, std::size_t n) const noexcept;
  std::uint32_t rank_long(const unsigned char* p, std::size_t n) const noexcept;
  std::size_t count_copy(std::string_view piece, CountCache* cache) const;
  std::size_t count_missed(const unsigned char* p, std::size_t n, CountCache& cache,
                           const CountCache::Short::Probe& probe) const;
  std::size_t count_in(std::string_view text, std::size_t at, std::size_t n, CountCache* cache) const;
  std::size_t count_padded(const unsigned char* p, std::size_t n, CountCache* cache) const;
  std::size_t count_cuts(const unsigned char* p, std::size_t n, CountCache* cache) const;
  bool spanned(const unsigned char* p, std::size_t n, std::size_t i) const noexcept;
  std::size_t count_segment(const unsigned char* p, std::size_t n, CountCache* cache) const;
  std::size_t merge_any(const unsigned char* p, std::size_t n) const;
  std::size_t merge_short(const unsigned char* p, std::size_t n) const;
  std::size_t merge_linear(const unsigned char* p, std::size_t n) const;
  std::size_t merge_long_any(const unsigned char* p, std::size_t n) const;
  std::size_t merge_if_runs(const unsigned char* p, std::size_t n) const;
  std::size_t merge_runs(const unsigned char* p, std::size_t n, std::size_t unit, std::size_t begin,
                         std::size_t end) const;
  template <std::size_t U>
  struct RunRanks;
  struct PlainRanks;
  template <class Index, class Ranks>
  std::size_t merge_long(const unsigned char* p, std::size_t n, Ranks& rank_of) const;
  template <class Index, class Ranks>
  std::size_t merge_tree(std::size_t n, std::size_t parts, std::vector<std::uint8_t>& length,
                         std::vector<std::uint8_t>& before, std::vector<std::uint32_t>& rank, Ranks& rank_of) const;

  const unsigned char* packed_;
  std::size_t size_ = 0;
  unsigned shift_ = 0;  // 64 - log2(slot count)
  struct Free {
    void operator()(void* p) const noexcept;
  };
  std::unique_ptr<void, Free> memory_;  // holds the tables below
  Slot* slots_ = nullptr;
  std::uint32_t* pair_ranks_ = nullptr;  // rank of every two-byte string
  std::uint64_t* filter_ = nullptr;      // two bits per token, set in one word
  std::uint64_t* joinable_ = nullptr;    // one bit per byte pair: found inside some token
  std::uint64_t* windows_ = nullptr;     // the windows filter (bpe_detail.h)
  std::uint64_t* wide_joins_ = nullptr;  // boundaries between characters of three bytes (bpe_detail.h)
};

}  // namespace hv::bpe
