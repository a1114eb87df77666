#include "tokenizer/bpe.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "platform/check.h"
#include "tokenizer/bpe_detail.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace hv::bpe {

using namespace detail;

namespace {

// Copies a piece into a buffer with zeroed slack for 8-byte loads.
std::vector<unsigned char> padded(std::string_view piece) {
  std::vector<unsigned char> buf(piece.size() + pad);
  std::memcpy(buf.data(), piece.data(), piece.size());
  return buf;
}

// Returns the length of a unit of up to 4 bytes that the whole of p[0, n)
// repeats (the last repetition may be cut short), or 0.
std::size_t period(const unsigned char* p, std::size_t n) {
  for (std::size_t u = 1; u <= 4 && u < n; ++u) {
    if (std::memcmp(p, p + u, n - u) == 0) return u;
  }
  return 0;
}

// The tables take a few megabytes that the build writes all over at once.
// Faulting them in as 4 KiB pages costs more than the rest of the build (far
// more under virtualisation), so ask for transparent huge pages where the
// system offers them on request.
void* allocate_tables(std::size_t bytes) {
  constexpr std::size_t huge_page = std::size_t{2} << 20;
  bytes = (bytes + huge_page - 1) / huge_page * huge_page;
  void* p = std::aligned_alloc(huge_page, bytes);
  HV_CHECK(p != nullptr);
#ifdef MADV_HUGEPAGE
  madvise(p, bytes, MADV_HUGEPAGE);  // a hint; failure leaves ordinary pages
#endif
  return p;
}

// Looks a string of 3 to CountCache::key_max bytes up in the cache, and
// counts and stores it on a miss. Two-byte strings take one pair lookup,
// cheaper than the cache's.
template <class Count>
inline std::size_t cached(CountCache& cache, const unsigned char* p, std::size_t n, Count count) {
  auto lookup = [&](const auto& probe) {
    if (const std::size_t hit = probe.hit()) return hit;
    const std::size_t c = count();
    probe.fill(c);
    return c;
  };
  if (n <= CountCache::Short::key_max) return lookup(cache.probe_short(p, n));
  return n <= CountCache::Long::key_max ? lookup(cache.probe_long(p, n)) : lookup(cache.probe_longer(p, n));
}

}  // namespace

void Vocabulary::Free::operator()(void* p) const noexcept { std::free(p); }

std::uint32_t Vocabulary::rank_long(const unsigned char* p, std::size_t n) const noexcept {
  if (n > max_token_length) return no_rank;
  const std::uint64_t head = load8(p);
  const std::uint64_t h = hash(head, p, n);
  const std::uint64_t bits = filter_bits(h);
  if ((filter_[h & (filter_words - 1)] & bits) != bits) return no_rank;
  const std::size_t mask = (std::size_t{1} << (64 - shift_)) - 1;
  for (std::size_t i = h >> shift_;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.rank == no_rank) return no_rank;
    if (s.head == head && (s.where & 0xFF) == n &&
        std::memcmp(packed_ + (s.where >> 8) + 8, p + 8, n - 8) == 0) {
      return s.rank;
    }
  }
}

Vocabulary::Vocabulary(std::string_view packed) : packed_(reinterpret_cast<const unsigned char*>(packed.data())) {
  // The table is ours and compiled in: a malformed one is a build fault.
  // Duplicate tokens are ruled out by the generator and by the tests.
  HV_CHECK(!packed.empty() && packed.size() < (std::size_t{1} << 24));  // offsets take 24 bits
  for (std::size_t at = 0; at < packed.size(); at += 1 + packed_[at]) {
    HV_CHECK(packed_[at] != 0 && at + 1 + packed_[at] <= packed.size());
    ++size_;
  }
  HV_CHECK(size_ < (std::size_t{1} << (32 - position_bits)) - 1);  // ranks fit merge_linear's keys

  // Open addressing, load factor below 0.4: most lookups during merges miss,
  // and a miss ends at the first empty slot.
  std::size_t slots = 1;
  unsigned bits = 0;
  while (slots < size_ * 5 / 2) {
    slots <<= 1;
    ++bits;
  }
  shift_ = 64 - bits;
  const std::size_t pairs_at = slots * sizeof(Slot);
  const std::size_t filter_at = pairs_at + 65536 * sizeof(std::uint32_t);
  const std::size_t joinable_at = filter_at + filter_words * sizeof(std::uint64_t);
  const std::size_t windows_at = joinable_at + 65536 / 8;
  const std::size_t wide_joins_at = windows_at + window_words * sizeof(std::uint64_t);
  memory_.reset(allocate_tables(wide_joins_at + wide_join_words * sizeof(std::uint64_t)));
  auto* base = static_cast<unsigned char*>(memory_.get());
  slots_ = reinterpret_cast<Slot*>(base);
  pair_ranks_ = reinterpret_cast<std::uint32_t*>(base + pairs_at);
  filter_ = reinterpret_cast<std::uint64_t*>(base + filter_at);
  joinable_ = reinterpret_cast<std::uint64_t*>(base + joinable_at);
  windows_ = reinterpret_cast<std::uint64_t*>(base + windows_at);
  wide_joins_ = reinterpret_cast<std::uint64_t*>(base + wide_joins_at);
  std::fill_n(slots_, slots, Slot{0, no_rank, 0});
  std::fill_n(pair_ranks_, 65536, no_rank);
  std::fill_n(filter_, filter_words, 0);
  std::fill_n(joinable_, 65536 / 64, 0);
  std::fill_n(windows_, window_words, 0);
  std::fill_n(wide_joins_, wide_join_words, 0);
  auto add_window = [&](Window kind, const unsigned char* w, std::size_t size) {
    std::uint32_t bytes = 0;
    std::memcpy(&bytes, w, size);
    const std::uint64_t h = window_hash(kind, bytes);
    windows_[h >> (64 - 14)] |= filter_bits(h);
  };
  static_assert(window_words == std::size_t{1} << 14);
  // The four ways a token lies over a boundary between two characters of
  // three bytes, c1 c2 | L d1: it is the pair c2 L, or holds all four bytes,
  // or starts with c2 L d1, or ends with c1 c2 L.
  auto add_wide_joins = [&](const unsigned char* t, std::size_t size) {
    constexpr std::uint64_t all = ~std::uint64_t{0};
    if (size == 2 && is_continuation(t[0]) && is_lead_of_three(t[1])) {
      for (unsigned d = 0; d < 64; ++d) wide_joins_[wide_join_word(t[0], t[1], static_cast<unsigned char>(d))] = all;
    }
    if (size >= 3 && is_continuation(t[0]) && is_lead_of_three(t[1]) && is_continuation(t[2])) {
      wide_joins_[wide_join_word(t[0], t[1], t[2])] = all;
    }
    if (size >= 3) {
      const unsigned char* e = t + size - 3;
      if (is_continuation(e[0]) && is_continuation(e[1]) && is_lead_of_three(e[2])) {
        for (unsigned d = 0; d < 64; ++d) {
          wide_joins_[wide_join_word(e[1], e[2], static_cast<unsigned char>(d))] |= std::uint64_t{1} << (e[0] & 63);
        }
      }
    }
    for (std::size_t j = 0; j + 4 <= size; ++j) {
      const unsigned char* w = t + j;
      if (is_continuation(w[0]) && is_continuation(w[1]) && is_lead_of_three(w[2]) && is_continuation(w[3])) {
        wide_joins_[wide_join_word(w[1], w[2], w[3])] |= std::uint64_t{1} << (w[0] & 63);
      }
    }
  };

  // Tokens land in random slots of a table far larger than the caches, so
  // they go in batches: hash a batch and prefetch its slots, then insert.
  constexpr std::size_t batch = 32;
  struct Pending {
    std::uint64_t head;
    std::uint64_t hash;
    std::uint32_t where;
  };
  Pending pending[batch];
  unsigned char buf[max_token_length + pad] = {};
  bool single[256] = {};
  std::uint32_t rank = 0;
  for (std::size_t at = 0; at < packed.size();) {
    const std::uint32_t first = rank;
    std::size_t m = 0;
    for (; m < batch && at < packed.size(); ++m, ++rank, at += 1 + packed_[at]) {
      const std::size_t n = packed_[at];
      std::memcpy(buf, packed_ + at + 1, n);
      std::memset(buf + n, 0, pad);
      if (n == 1) single[buf[0]] = true;
      if (n == 2) pair_ranks_[buf[0] << 8 | buf[1]] = rank;
      for (std::size_t i = 0; i + 1 < n; ++i) {
        const unsigned pair = buf[i] << 8 | buf[i + 1];
        joinable_[pair >> 6] |= std::uint64_t{1} << (pair & 63);
      }
      for (std::size_t i = 0; i + 4 <= n; ++i) add_window(Window::inside, buf + i, 4);
      if (n >= 3) {
        add_window(Window::first, buf, 3);
        add_window(Window::last, buf + n - 3, 3);
      }
      add_wide_joins(buf, n);
      const std::uint64_t head = load8(buf) & keep(n);
      pending[m] = {head, hash(head, buf, n), static_cast<std::uint32_t>((at + 1) << 8 | n)};
      __builtin_prefetch(&slots_[pending[m].hash >> shift_], 1);
      __builtin_prefetch(&filter_[pending[m].hash & (filter_words - 1)], 1);
    }
    for (std::size_t j = 0; j < m; ++j) {
      const Pending& t = pending[j];
      filter_[t.hash & (filter_words - 1)] |= filter_bits(t.hash);
      std::size_t i = t.hash >> shift_;
      while (slots_[i].rank != no_rank) i = (i + 1) & (slots - 1);
      slots_[i] = {t.head, static_cast<std::uint32_t>(first + j), t.where};
    }
  }
  HV_CHECK(std::all_of(std::begin(single), std::end(single), [](bool b) { return b; }));
}

std::uint32_t Vocabulary::rank(std::string_view bytes) const noexcept {
  if (bytes.empty() || bytes.size() > max_token_length) return no_rank;
  unsigned char buf[max_token_length + pad] = {};
  std::memcpy(buf, bytes.data(), bytes.size());
  return rank_padded(buf, bytes.size());
}

std::size_t Vocabulary::count(std::string_view piece) const { return count_copy(piece, nullptr); }

std::size_t Vocabulary::count(std::string_view text, std::size_t at, std::size_t n) const {
  return count_in(text, at, n, nullptr);
}

std::size_t Vocabulary::count_missed(const unsigned char* p, std::size_t n, CountCache& cache,
                                     const CountCache::Short::Probe& probe) const {
  const std::size_t c = count_cuts(p, n, &cache);
  probe.fill(c);
  return c;
}

std::size_t Vocabulary::count_copy(std::string_view piece, CountCache* cache) const {
  const std::size_t n = piece.size();
  if (n <= 1) return n;
  if (n <= linear_max) {
    unsigned char buf[linear_max + pad];
    std::memcpy(buf, piece.data(), n);
    std::memset(buf + n, 0, pad);
    return count_padded(buf, n, cache);
  }
  const std::vector<unsigned char> buf = padded(piece);
  return count_padded(buf.data(), n, cache);
}

std::size_t Vocabulary::count_in(std::string_view text, std::size_t at, std::size_t n, CountCache* cache) const {
  // In place when the text goes on far enough for the 8-byte loads.
  if (text.size() - at - n < pad) return count_copy(text.substr(at, n), cache);
  if (n <= 1) return n;
  return count_padded(reinterpret_cast<const unsigned char*>(text.data()) + at, n, cache);
}

std::size_t Vocabulary::count_padded(const unsigned char* p, std::size_t n, CountCache* cache) const {
  if (cache != nullptr && n > 2 && n <= CountCache::key_max) {
    return cached(*cache, p, n, [&] { return count_cuts(p, n, cache); });
  }
  return count_cuts(p, n, cache);
}

// A part never spans two bytes that appear side by side in no token: the
// part would be a token holding them. So the merges on either side of such
// a cut never meet, and the piece counts as the sum of its segments, each
// merged on its own (the same merges, fewer pairs to scan, and a segment
// that is a token whole takes one lookup). Emoji, CJK and most other
// multi-byte text is full of such cuts; runs of one character have none.
// Between two characters of three bytes one bit of the wide joins table
// says whether a token may lie over the boundary; elsewhere the pair table,
// then spanned().
std::size_t Vocabulary::count_cuts(const unsigned char* p, std::size_t n, CountCache* cache) const {
  if (rank_padded(p, n) != no_rank) return 1;
  if (n > linear_max) {
    // A long run of one unit (white space, rules, one character repeated)
    // has a cut at every repetition or nowhere: the unit's pairs tell,
    // without a scan of the whole run.
    if (const std::size_t u = period(p, n)) {
      bool cut = false;
      for (std::size_t i = 1; i <= u; ++i) {
        const auto pair = static_cast<unsigned>(p[i - 1] << 8 | p[i]);
        cut |= !(joinable_[pair >> 6] >> (pair & 63) & 1);
      }
      if (!cut) return merge_any(p, n);
    }
  }
  std::size_t tokens = 0, start = 0;
  for (std::size_t i = 1; i < n; ++i) {
    bool cut;
    if (i >= 2 && i + 2 <= n && is_lead_of_three(p[i]) && is_continuation(p[i - 2]) && is_continuation(p[i - 1]) &&
        is_continuation(p[i + 1])) {
      cut = !(wide_joins_[wide_join_word(p[i - 1], p[i], p[i + 1])] >> (p[i - 2] & 63) & 1);
    } else {
      const unsigned pair = p[i - 1] << 8 | p[i];
      cut = !(joinable_[pair >> 6] >> (pair & 63) & 1) || (p[i] >= 0xC0 && !spanned(p, n, i));
    }
    if (cut) {
      tokens += count_segment(p + start, i - start, cache);
      start = i;
    }
  }
  if (start == 0) return merge_any(p, n);
  return tokens + count_segment(p + start, n - start, cache);
}

// Whether a token may lie over byte i - 1 and byte i of p[0, n), by the
// windows filter (the pair itself is known to occur in some token). Such a
// token holds the 4 bytes around the boundary, or starts at i - 1 or ends
// at i + 1: then its first or last 3 bytes, or all of it, are there.
// False only where no token can: then no part ever spans the boundary, and
// it cuts the piece like a pair that no token holds. Only the starts of
// characters outside ASCII are asked (cuts inside words of other scripts):
// any boundary left uncut costs speed, never exactness.
bool Vocabulary::spanned(const unsigned char* p, std::size_t n, std::size_t i) const noexcept {
  auto in = [&](Window kind, const unsigned char* w, std::size_t size) {
    std::uint32_t bytes = 0;
    std::memcpy(&bytes, w, size);
    const std::uint64_t h = window_hash(kind, bytes);
    const std::uint64_t bits = filter_bits(h);
    return (windows_[h >> (64 - 14)] & bits) == bits;
  };
  if (pair_ranks_[p[i - 1] << 8 | p[i]] != no_rank) return true;
  const bool before = i >= 2, after = i + 2 <= n;
  return (before && after && in(Window::inside, p + i - 2, 4)) || (after && in(Window::first, p + i - 1, 3)) ||
         (before && in(Window::last, p + i - 2, 3));
}

std::size_t Vocabulary::count_segment(const unsigned char* p, std::size_t n, CountCache* cache) const {
  if (n == 1) return 1;
  if (cache != nullptr && n > 2 && n <= CountCache::key_max) {
    return cached(*cache, p, n, [&] { return count_segment(p, n, nullptr); });
  }
  if (rank_padded(p, n) != no_rank) return 1;
  if (n == 2) return 2;
  return merge_any(p, n);
}

std::size_t Vocabulary::count_quadratic(std::string_view piece) const {
  const std::size_t n = piece.size();
  if (n <= 1) return n;
  const std::vector<unsigned char> buf = padded(piece);
  if (rank_padded(buf.data(), n) != no_rank) return 1;
  // The textbook loop: find the first lowest rank, erase the absorbed
  // boundary, re-rank the two pairs that changed.
  std::vector<std::size_t> start(n + 1);
  std::vector<std::uint32_t> rank(n);
  for (std::size_t k = 0; k <= n; ++k) start[k] = k;
  for (std::size_t k = 0; k + 1 < n; ++k) rank[k] = rank_padded(buf.data() + k, 2);
  rank[n - 1] = no_rank;
  std::size_t parts = n;
  for (;;) {
    const auto best = std::min_element(rank.begin(), rank.begin() + static_cast<std::ptrdiff_t>(parts));
    if (*best == no_rank) return parts;
    const std::size_t at = static_cast<std::size_t>(best - rank.begin());
    start.erase(start.begin() + static_cast<std::ptrdiff_t>(at) + 1);
    rank.erase(rank.begin() + static_cast<std::ptrdiff_t>(at) + 1);
    --parts;
    rank[at] = at + 1 < parts ? rank_padded(buf.data() + start[at], start[at + 2] - start[at]) : no_rank;
    if (at > 0) rank[at - 1] = rank_padded(buf.data() + start[at - 1], start[at + 1] - start[at - 1]);
  }
}

}  // namespace hv::bpe
