// The merge loops that count the tokens of one piece, each the textbook
// loop's merges in the same order: merge_any picks one by the piece's length
// and bytes (merge_short; merge_runs for runs of one or two bytes repeated;
// merge_linear; and for long pieces merge_long's sweeps, then merge_tree).
#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "tokenizer/bpe.h"
#include "tokenizer/bpe_detail.h"

namespace hv::bpe {

using namespace detail;

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define HV_MAP_LARGE_ARRAYS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HV_MAP_LARGE_ARRAYS 0
#endif
#endif
#ifndef HV_MAP_LARGE_ARRAYS
#define HV_MAP_LARGE_ARRAYS 1
#endif

// An array of n uninitialised T. From 4 MiB on it is mapped directly and
// asks for transparent huge pages: the arrays of a piece of megabytes (one
// character repeated) are mapped afresh on every call whoever maps them,
// and cost a page fault per 2 MiB instead of one per 4 KiB. (Under
// AddressSanitizer every array comes from operator new, which it checks.)
template <class T>
class ScratchArray {
 public:
  explicit ScratchArray(std::size_t n) : bytes_(n * sizeof(T)) {
    if (HV_MAP_LARGE_ARRAYS && bytes_ >= kMapFrom) {
      void* m = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (m == MAP_FAILED) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
      madvise(m, bytes_, MADV_HUGEPAGE);
#endif
      data_ = static_cast<T*>(m);
      mapped_ = true;
    } else {
      data_ = new T[n];
    }
  }
  ScratchArray(const ScratchArray&) = delete;
  ScratchArray& operator=(const ScratchArray&) = delete;
  ~ScratchArray() { release(); }

  T& operator[](std::size_t i) noexcept { return data_[i]; }
  T* data() noexcept { return data_; }
  void release() noexcept {
    if (!data_) return;
    if (mapped_)
      munmap(data_, bytes_);
    else
      delete[] data_;
    data_ = nullptr;
  }

 private:
  static constexpr std::size_t kMapFrom = std::size_t(4) << 20;
  std::size_t bytes_;
  T* data_ = nullptr;
  bool mapped_ = false;
};

// Bounds of merge_runs: the bytes before and after its run, and the runs
// and steps it takes before it leaves a piece to merge_long.
constexpr std::size_t runs_edge_max = 16;
constexpr std::size_t runs_min = 48;  // shorter pieces take merge_linear
constexpr std::size_t max_runs = 48;  // above the runs of a head, a run and a tail
constexpr std::size_t runs_steps_max = 256;

// Returns the least of r[0, n) (all ones when n is 0: no rank, or no key
// of merge_short), over four independent lanes: branch-free and not bound
// by one dependency chain.
template <class Key>
inline Key min_key(const Key* r, std::size_t n) noexcept {
  Key m0 = ~Key{0}, m1 = m0, m2 = m0, m3 = m0;
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    m0 = std::min(m0, r[k]);
    m1 = std::min(m1, r[k + 1]);
    m2 = std::min(m2, r[k + 2]);
    m3 = std::min(m3, r[k + 3]);
  }
  for (; k < n; ++k) m0 = std::min(m0, r[k]);
  return std::min(std::min(m0, m1), std::min(m2, m3));
}

}  // namespace

// Runs of white space (the few short ones) take merge_linear: their ties
// between equal ranks make it find most merges without a full pass.
std::size_t Vocabulary::merge_any(const unsigned char* p, std::size_t n) const {
  if (n <= short_max && (p[0] > ' ' || p[1] > ' ')) return merge_short(p, n);
  if (n >= runs_min) {
    if (const std::size_t parts = merge_if_runs(p, n)) return parts;
  }
  return n <= linear_max ? merge_linear(p, n) : merge_long_any(p, n);
}

// Parts form a linked list over the piece's byte positions; key[k] holds
// the rank of the pair that starts at part k above k itself, or `none` where
// no pair starts or the pair is no token. The least key is then the first
// pair of lowest rank, found by one branch-free pass over at most
// linear_max keys, without moving any entry when parts merge.
//
// Most rounds need no full pass. Before a merge of rank r every key is at
// least r, and the merge only re-ranks the pairs at and left of the merged
// part. If one of those now ranks no higher than r it is the next merge;
// otherwise the next one is the following pair of rank r to the right (the
// merged one was the leftmost), when there is one.
std::size_t Vocabulary::merge_linear(const unsigned char* p, std::size_t n) const {
  static_assert(linear_max <= 1u << position_bits);
  constexpr std::uint32_t none = 0xFFFFFFFF;
  auto key_of = [](std::uint32_t rank, std::size_t k) {
    return rank == no_rank ? none : rank << position_bits | static_cast<std::uint32_t>(k);
  };
  if (n <= 2) return n;  // callers have found that a pair is no token
  std::uint32_t key[linear_max];
  std::uint8_t next[linear_max], prev[linear_max];
  std::uint32_t best = none;
  for (std::size_t k = 0; k < n; ++k) {
    next[k] = static_cast<std::uint8_t>(k + 1);
    prev[k] = static_cast<std::uint8_t>(k - 1);
    key[k] = k + 1 < n ? key_of(pair_ranks_[p[k] << 8 | p[k + 1]], k) : none;
    best = std::min(best, key[k]);
  }
  std::size_t parts = n;
  while (best != none) {
    const std::uint32_t rank = best >> position_bits;
    const std::size_t k = best & ((1u << position_bits) - 1);
    const std::size_t q = next[k];
    const std::size_t after = next[q];
    next[k] = static_cast<std::uint8_t>(after);
    if (after < n) prev[after] = static_cast<std::uint8_t>(k);
    key[q] = none;
    --parts;
    key[k] = after < n ? key_of(rank_padded(p + k, next[after] - k), k) : none;
    std::uint32_t fresh = key[k];
    if (k > 0) {
      const std::size_t left = prev[k];
      key[left] = key_of(rank_padded(p + left, after - left), left);
      fresh = std::min(fresh, key[left]);
    }
    if (fresh != none && (fresh >> position_bits) <= rank) {
      best = fresh;
      continue;
    }
    std::size_t j = after;
    while (j + 1 < n && (key[j] >> position_bits) != rank) ++j;
    best = j + 1 < n ? key[j] : min_key(key, n - 1);
  }
  return parts;
}

// The same merges for short pieces, with a shorter chain of dependent
// steps per merge (the merges of a piece wait on each other, so the length
// of that chain is the cost). key[k] describes the pair that starts at part
// k: its rank, then k, then the lengths of its two parts, so the least key
// says where the merge lands without reading another array. The least of
// the keys that a merge leaves alone does not wait for its two lookups and
// is found while they run; the next merge is then the least of it and the
// two fresh keys.
std::size_t Vocabulary::merge_short(const unsigned char* p, std::size_t n) const {
  static_assert(short_max < 256);
  constexpr std::uint64_t none = ~std::uint64_t{0};
  auto key_of = [](std::uint32_t rank, std::size_t k, std::size_t a, std::size_t b) {
    const std::uint64_t key = std::uint64_t{rank} << 24 | k << 16 | a << 8 | b;
    return rank == no_rank ? none : key;
  };
  std::uint64_t key[short_max];
  std::uint8_t length[short_max + 1];  // of the part that starts at k; 0 at n (no part)
  std::uint8_t before[short_max + 1];  // of the part that ends at k; 0 at 0 (no part)
  std::uint64_t best = none;
  for (std::size_t k = 0; k + 1 < n; ++k) {
    key[k] = key_of(pair_ranks_[p[k] << 8 | p[k + 1]], k, 1, 1);
    best = std::min(best, key[k]);
  }
  std::memset(length, 1, sizeof length);
  std::memset(before, 1, sizeof before);
  length[n] = 0;
  before[0] = 0;
  std::size_t parts = n;
  while (best != none) {
    const std::size_t k = best >> 16 & 0xFF, a = best >> 8 & 0xFF, b = best & 0xFF;
    const std::size_t merged = a + b, after = k + merged;
    const std::size_t c = length[after], l = before[k];
    length[k] = static_cast<std::uint8_t>(merged);
    before[after] = static_cast<std::uint8_t>(merged);  // at n: a slot nothing reads
    --parts;
    key[k + a] = none;
    key[k] = none;
    key[k - l] = none;
    const std::uint64_t rest = min_key(key, n - 1);
    const std::uint64_t right = c != 0 ? key_of(rank_padded(p + k, merged + c), k, merged, c) : none;
    const std::uint64_t left = l != 0 ? key_of(rank_padded(p + k - l, l + merged), k - l, l, merged) : none;
    key[k - l] = left;  // k itself when there is no part before
    key[k] = right;
    best = std::min(rest, std::min(right, left));
  }
  return parts;
}

// Rank lookups of a long piece that from some byte h on repeats a unit of U
// bytes (runs of spaces or line breaks, "\r\n" runs, rules of dashes, and
// those after a bracket or a colon): the bytes of a part that starts at or
// after h depend only on its start modulo U and its length, so each such
// lookup is hashed once and then read from a small table.
template <std::size_t U>
struct Vocabulary::RunRanks {
  static constexpr std::uint32_t unknown = 0xFFFFFFFE;  // above every rank, below no_rank
  const Vocabulary* vocabulary;
  const unsigned char* p;
  std::size_t h;
  std::uint32_t memo[U][max_token_length + 1];

  RunRanks(const Vocabulary* v, const unsigned char* piece, std::size_t periodic_from)
      : vocabulary(v), p(piece), h(periodic_from) {
    std::fill_n(&memo[0][0], U * (max_token_length + 1), unknown);
  }
  [[gnu::always_inline]] std::uint32_t operator()(std::size_t k, std::size_t n) {
    if (k < h) return vocabulary->rank_padded(p + k, n);
    if (n > max_token_length) return no_rank;
    std::uint32_t& m = memo[(k - h) % U][n];
    if (m == unknown) m = vocabulary->rank_padded(p + k, n);
    return m;
  }
};

struct Vocabulary::PlainRanks {
  const Vocabulary* vocabulary;
  const unsigned char* p;
  [[gnu::always_inline]] std::uint32_t operator()(std::size_t k, std::size_t n) const { return vocabulary->rank_padded(p + k, n); }
};

std::size_t Vocabulary::merge_long_any(const unsigned char* p, std::size_t n) const {
  // The unit of up to 4 bytes that repeats over the longest tail of the
  // piece, and where that tail starts.
  std::size_t unit = 0, from = n;
  for (std::size_t u = 1; u <= 4 && from > 0; ++u) {
    std::size_t i = n - u;
    while (i >= 8 && load8(p + i - 8) == load8(p + i - 8 + u)) i -= 8;
    while (i > 0 && p[i - 1] == p[i - 1 + u]) --i;
    if (i < from) {
      unit = u;
      from = i;
    }
  }
  const bool narrow = n < 0xFFFFFFF0;
  auto run = [&](auto ranks) {
    return narrow ? merge_long<std::uint32_t>(p, n, ranks) : merge_long<std::size_t>(p, n, ranks);
  };
  if (from > n / 2) return run(PlainRanks{this, p});
  switch (unit) {
    case 1:
      return run(RunRanks<1>(this, p, from));
    case 2:
      return run(RunRanks<2>(this, p, from));
    case 3:
      return run(RunRanks<3>(this, p, from));
    default:
      return run(RunRanks<4>(this, p, from));
  }
}

// merge_runs for a piece that repeats one or two bytes between a head and a
// tail of at most runs_edge_max bytes each; 0 for any other piece. Kept out
// of line: most pieces take the other merges.
[[gnu::noinline]] std::size_t Vocabulary::merge_if_runs(const unsigned char* p, std::size_t n) const {
  for (std::size_t u = 1; u <= 2; ++u) {
    std::size_t begin = n / 2, end = n / 2 + u;
    while (begin >= 8 && load8(p + begin - 8) == load8(p + begin - 8 + u)) begin -= 8;
    while (begin > 0 && p[begin - 1] == p[begin - 1 + u]) --begin;
    while (end + 8 <= n && load8(p + end) == load8(p + end - u)) end += 8;
    while (end < n && p[end] == p[end - u]) ++end;
    if (begin <= runs_edge_max && n - end <= runs_edge_max) return merge_runs(p, n, u, begin, end);
  }
  return 0;
}

// The same merges for a piece that repeats one unit of one or two bytes
// over [begin, end), after and before a few other bytes: runs of white
// space, rules, brackets closing, one character repeated. Its parts are held
// as runs of one token repeated, so the merges of a whole run take one step
// and a piece of any length takes a few dozen steps. Returns 0 when the
// piece leaves that form (too many runs or steps); merge_long then counts it.
//
// Each step finds the first pair of lowest rank r, either inside a run or
// between two runs. Inside a run of a token T the reference loop goes on
// merging T T left to right, every next pair of rank r being the leftmost
// lowest, as long as no pair that those merges make ranks r or lower: the
// one with the part before the run (it would be left of the next merge),
// T T with T at the front of the unmerged rest, and T T with T T behind it.
// When those rank above r the run becomes T T repeated (then one T when its
// count is odd) in one step; otherwise the step makes the one merge. A run
// of two bytes c0 c1 repeated starts as one run of its bytes alternating:
// every pair c0 c1, or every pair c1 c0 after the first c0, merges the same
// way (or one pair merges, and the rest still alternates). A pair between
// two runs is one merge.
std::size_t Vocabulary::merge_runs(const unsigned char* p, std::size_t n, std::size_t unit, std::size_t begin,
                                   std::size_t end) const {
  struct Run {
    std::size_t at;     // where its first token starts
    std::size_t count;  // tokens, each `size` bytes, one after another
    std::size_t size;
    bool alternating;   // bytes, p[at] and p[at + 1] in turn
  };
  Run buffers[2][max_runs + 3];
  Run* runs = buffers[0];
  std::size_t m = 0;
  // Appends to `out`, joining a run to the one before it when both repeat
  // the same token.
  auto append = [&](Run* out, std::size_t& k, const Run& r) {
    if (r.count == 0) return;
    if (k > 0 && !r.alternating && !out[k - 1].alternating) {
      Run& last = out[k - 1];
      if (last.size == r.size && std::memcmp(p + last.at, p + r.at, r.size) == 0) {
        last.count += r.count;
        return;
      }
    }
    out[k++] = r;
  };
  for (std::size_t k = 0; k < begin; ++k) append(runs, m, Run{k, 1, 1, false});
  if (unit == 1) {
    append(runs, m, Run{begin, end - begin, 1, false});
  } else {
    runs[m++] = Run{begin, end - begin, 1, true};
  }
  for (std::size_t k = end; k < n; ++k) append(runs, m, Run{k, 1, 1, false});
  auto last_of = [&](const Run& r) { return r.at + r.size * (r.count - 1); };
  for (std::size_t steps = 0; steps < runs_steps_max; ++steps) {
    // The first pair of lowest rank: inside run `at` (`offset` parts in),
    // or between it and the next.
    std::uint32_t best = no_rank;
    std::size_t at = 0, offset = 0;
    bool inside = false;
    for (std::size_t i = 0; i < m; ++i) {
      const Run& r = runs[i];
      if (r.count >= 2) {
        const std::uint32_t rk = rank_padded(p + r.at, 2 * r.size);
        if (rk < best) best = rk, at = i, inside = true, offset = 0;
      }
      if (r.alternating && r.count >= 3) {
        const std::uint32_t rk = rank_padded(p + r.at + 1, 2);
        if (rk < best) best = rk, at = i, inside = true, offset = 1;
      }
      if (i + 1 < m) {
        const std::uint32_t rk = rank_padded(p + last_of(r), r.size + runs[i + 1].size);
        if (rk < best) best = rk, at = i, inside = false;
      }
    }
    if (best == no_rank) {
      std::size_t parts = 0;
      for (std::size_t i = 0; i < m; ++i) parts += runs[i].count;
      return parts;
    }
    Run* next = runs == buffers[0] ? buffers[1] : buffers[0];
    std::size_t k = 0;
    for (std::size_t i = 0; i < at; ++i) append(next, k, runs[i]);
    const Run& r = runs[at];
    auto left_ranks_above = [&](std::size_t merged_at, std::size_t merged_size) {
      if (merged_at == r.at && at == 0) return true;
      const std::size_t left = merged_at == r.at ? last_of(runs[at - 1]) : merged_at - r.size;
      return rank_padded(p + left, merged_at - left + merged_size) > best;
    };
    if (inside) {
      const std::size_t s = r.size, from = r.at + offset * s, c = r.count - offset;
      // The runs the whole sweep leaves: T T repeated, then one T when the
      // count is odd (after one T when it starts one part in).
      const bool whole = left_ranks_above(from, 2 * s) &&
                         (c < 4 || (rank_padded(p + from, 3 * s) > best && rank_padded(p + from, 4 * s) > best));
      const std::size_t merged = whole ? c / 2 : 1, rest = c - 2 * merged;
      if (offset == 1) append(next, k, Run{r.at, 1, s, false});
      append(next, k, Run{from, merged, 2 * s, false});
      append(next, k, Run{from + 2 * s * merged, rest, s, r.alternating && rest >= 2});
      for (std::size_t i = at + 1; i < m; ++i) append(next, k, runs[i]);
    } else {
      const Run& after = runs[at + 1];
      // An alternating run loses a byte at its end or its start; what is
      // left of it still alternates (a single byte is a run of one).
      append(next, k, Run{r.at, r.count - 1, r.size, r.alternating && r.count - 1 >= 2});
      append(next, k, Run{last_of(r), 1, r.size + after.size, false});
      append(next, k, Run{after.at + after.size, after.count - 1, after.size, after.alternating && after.count - 1 >= 2});
      for (std::size_t i = at + 2; i < m; ++i) append(next, k, runs[i]);
    }
    if (k > max_runs) return 0;
    runs = next;
    m = k;
  }
  return 0;
}

// The same merges in the same order for long pieces, first in sweeps over
// a compact list of parts. A sweep takes the least rank r among the pairs
// and merges, left to right, every pair of rank r: a merge re-ranks only the
// merged part's pairs with its two neighbours, and whichever of those is
// lower (the left one on a tie) and no higher than r is the next merge of
// the reference loop, since every pair left of the sweep ranks above r and
// every other pair at least r; otherwise the next merge is the next pair of
// rank r to the right. The parts already swept form a stack in front of the
// unswept ones, in the same arrays, so a sweep reads and writes them in
// order. Runs merge about half their parts per sweep and finish in a few
// sweeps; text with many distinct ranks would take about one sweep per
// merge, so once the sweeps have visited four parts per byte the rest goes
// to the tournament tree of merge_tree.
template <class Index, class Ranks>
std::size_t Vocabulary::merge_long(const unsigned char* p, std::size_t n, Ranks& rank_of) const {
  // Part j spans [start[j], start[j + 1]); rank[j] ranks it with part j + 1.
  ScratchArray<Index> start(n + 1);
  ScratchArray<std::uint32_t> rank(n);
  for (std::size_t k = 0; k <= n; ++k) start[k] = static_cast<Index>(k);
  for (std::size_t k = 0; k + 1 < n; ++k) rank[k] = pair_ranks_[p[k] << 8 | p[k + 1]];
  rank[n - 1] = no_rank;
  std::size_t parts = n, swept = 0;
  for (;;) {
    const std::uint32_t r = min_key(rank.data(), parts);
    if (r == no_rank) return parts;
    // The current part [cs, ce), its pair rank with the next unswept part
    // i (rk), and the stack of o swept parts, whose top ranks with it.
    std::size_t cs = start[0], ce = start[1], i = 1, o = 0;
    std::uint32_t rk = rank[0];
    for (;;) {
      if (o > 0 && rank[o - 1] <= rk && rank[o - 1] <= r) {
        cs = start[--o];
      } else if (rk <= r) {
        ce = start[++i];
      } else {
        start[o] = static_cast<Index>(cs);
        rank[o++] = rk;
        if (i == parts) break;
        cs = ce;
        ce = start[i + 1];
        rk = rank[i++];
        continue;
      }
      rk = i < parts ? rank_of(cs, start[i + 1] - cs) : no_rank;
      if (o > 0) rank[o - 1] = rank_of(start[o - 1], ce - start[o - 1]);
    }
    start[o] = static_cast<Index>(n);
    swept += parts;
    parts = o;
    if (swept > 4 * n) break;
  }

  std::vector<std::uint8_t> length(n), before(n);
  std::vector<std::uint32_t> by_position(n, no_rank);
  for (std::size_t j = 0; j < parts; ++j) {
    const std::size_t k = start[j], size = start[j + 1] - k;
    length[k] = static_cast<std::uint8_t>(size);
    if (k + size < n) before[k + size] = static_cast<std::uint8_t>(size);
    by_position[k] = rank[j];
  }
  start.release();  // released before the tree's arrays grow
  rank.release();
  return merge_tree<Index>(n, parts, length, before, by_position, rank_of);
}

// The rest of the merges in O(log n) each. Each part start keeps its own
// length and that of the part before it (every part is a token, so lengths
// fit a byte), and the rank of the pair it starts. A tournament tree over
// blocks of pair ranks yields the first pair of lowest rank. A merge changes
// at most three ranks (the merged pair, the pair to its left, the absorbed
// part's), so only their blocks are rescanned and their paths to the root
// replayed. Tree keys hold the rank above the position, so key order is rank
// order with the leftmost position first; they are 64 bits wide whenever the
// piece is below 4 GiB.
template <class Index, class Ranks>
std::size_t Vocabulary::merge_tree(std::size_t n, std::size_t parts,
                                   std::vector<std::uint8_t>& length, std::vector<std::uint8_t>& before,
                                   std::vector<std::uint32_t>& rank, Ranks& rank_of) const {
  __extension__ using Wide = unsigned __int128;
  using Key = std::conditional_t<sizeof(Index) == 4, std::uint64_t, Wide>;
  constexpr unsigned low_bits = sizeof(Key) * 4;  // the position's half of a key
  constexpr std::size_t block = 8;
  const std::size_t blocks = (n + block - 1) / block;
  const std::size_t leaves = std::bit_ceil(blocks);
  rank.resize(blocks * block, no_rank);
  auto block_best = [&](std::size_t b) {
    Key best = ~Key{0};
    for (std::size_t k = b * block; k < (b + 1) * block; ++k) best = std::min(best, Key{rank[k]} << low_bits | k);
    return best;
  };
  std::vector<Key> tree(2 * leaves, ~Key{0});
  for (std::size_t b = 0; b < blocks; ++b) tree[leaves + b] = block_best(b);
  for (std::size_t i = leaves - 1; i > 0; --i) tree[i] = std::min(tree[2 * i], tree[2 * i + 1]);
  // Replays a block's path to the root, carrying the minimum in a register;
  // it stops where a node already holds the value it would get.
  auto update = [&](std::size_t b) {
    std::size_t i = leaves + b;
    Key v = block_best(b);
    tree[i] = v;
    for (; i > 1; i >>= 1) {
      v = std::min(v, tree[i ^ 1]);
      if (tree[i >> 1] == v) break;
      tree[i >> 1] = v;
    }
  };
  for (;;) {
    if (static_cast<std::uint32_t>(tree[1] >> low_bits) == no_rank) return parts;
    const std::size_t k = static_cast<std::size_t>(tree[1] & ((Key{1} << low_bits) - 1));
    const std::size_t q = k + length[k];
    const std::size_t after = q + length[q];
    length[k] = static_cast<std::uint8_t>(after - k);  // a token: at most max_token_length
    rank[q] = no_rank;
    --parts;
    if (after < n) {
      before[after] = length[k];
      rank[k] = rank_of(k, after + length[after] - k);
    } else {
      rank[k] = no_rank;
    }
    if (k > 0) {
      const std::size_t left = k - before[k];
      rank[left] = rank_of(left, after - left);
      if (left / block != k / block) update(left / block);
    }
    update(k / block);
    if (q / block != k / block) update(q / block);
  }
}

}  // namespace hv::bpe

