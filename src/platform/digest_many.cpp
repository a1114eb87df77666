// Many BLAKE3 digests of short inputs at once. The multiset hash of a JSON
// value hashes two short messages per atom; one message at a time, the
// compression function is bound by its own dependency chain, so eight
// independent messages run side by side in the lanes of AVX2 registers.
// Sixteen lanes of AVX-512 registers are used where the processor has them.
// Only inputs of at most one block (64 bytes) take this road: for them the
// whole hash is one compression of the zero-padded block as the start, end
// and root of the only chunk. Every other input goes through digest::of.
#include <cstring>

#include "platform/digest.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define HV_DIGEST_AVX2 1
#endif

namespace hv::digest {
namespace {

#if HV_DIGEST_AVX2

constexpr std::uint32_t kIv[8] = {0x6A09E667u, 0xBB67AE85u, 0x3C6EF372u, 0xA54FF53Au,
                                  0x510E527Fu, 0x9B05688Cu, 0x1F83D9ABu, 0x5BE0CD19u};
// Flags of a one-block input: chunk start, chunk end, root.
constexpr std::uint32_t kRootBlockFlags = 1 | 2 | 8;
// Message word order of each of the seven rounds.
constexpr std::uint8_t kSchedule[7][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8},
    {3, 4, 10, 12, 13, 2, 7, 14, 6, 5, 9, 0, 11, 15, 8, 1}, {10, 7, 12, 9, 14, 3, 13, 15, 4, 0, 11, 2, 5, 8, 1, 6},
    {12, 13, 9, 11, 15, 10, 14, 8, 7, 2, 5, 3, 0, 1, 6, 4}, {9, 14, 11, 5, 8, 12, 15, 1, 13, 3, 0, 10, 2, 6, 4, 7},
    {11, 15, 5, 0, 1, 9, 8, 6, 14, 10, 2, 12, 3, 4, 7, 13},
};

__attribute__((target("avx2"))) inline __m256i rotr16(__m256i x) {
  const __m256i m = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7, 4, 5,
                                     10, 11, 8, 9, 14, 15, 12, 13);
  return _mm256_shuffle_epi8(x, m);
}
__attribute__((target("avx2"))) inline __m256i rotr8(__m256i x) {
  const __m256i m = _mm256_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12, 1, 2, 3, 0, 5, 6, 7, 4,
                                     9, 10, 11, 8, 13, 14, 15, 12);
  return _mm256_shuffle_epi8(x, m);
}
__attribute__((target("avx2"))) inline __m256i rotr12(__m256i x) {
  return _mm256_or_si256(_mm256_srli_epi32(x, 12), _mm256_slli_epi32(x, 20));
}
__attribute__((target("avx2"))) inline __m256i rotr7(__m256i x) {
  return _mm256_or_si256(_mm256_srli_epi32(x, 7), _mm256_slli_epi32(x, 25));
}

__attribute__((target("avx2"))) inline void g(__m256i* v, int a, int b, int c, int d, const __m256i* x,
                                               const __m256i* y) {
  v[a] = _mm256_add_epi32(_mm256_add_epi32(v[a], v[b]), *x);
  v[d] = rotr16(_mm256_xor_si256(v[d], v[a]));
  v[c] = _mm256_add_epi32(v[c], v[d]);
  v[b] = rotr12(_mm256_xor_si256(v[b], v[c]));
  v[a] = _mm256_add_epi32(_mm256_add_epi32(v[a], v[b]), *y);
  v[d] = rotr8(_mm256_xor_si256(v[d], v[a]));
  v[c] = _mm256_add_epi32(v[c], v[d]);
  v[b] = rotr7(_mm256_xor_si256(v[b], v[c]));
}

// Inputs of at most one block, transposed so that lane k of word w is word
// w of input k (little-endian, as BLAKE3 reads its block; x86 is
// little-endian), and the chaining values that come out, the same way.
template <std::size_t N>
struct Lanes {
  alignas(64) std::uint32_t words[16][N];
  alignas(64) std::uint32_t lens[N];
  alignas(64) std::uint32_t cv[8][N];

  void load(const std::string_view* in) noexcept {
    for (std::size_t lane = 0; lane < N; ++lane) {
      std::uint32_t block[16] = {};
      std::memcpy(block, in[lane].data(), in[lane].size());
      for (int w = 0; w < 16; ++w) words[w][lane] = block[w];
      lens[lane] = static_cast<std::uint32_t>(in[lane].size());
    }
  }
  void store(Digest* out) const noexcept {
    for (std::size_t lane = 0; lane < N; ++lane) {
      std::uint32_t w[8];
      for (int i = 0; i < 8; ++i) w[i] = cv[i][lane];
      std::memcpy(out[lane].data(), w, 32);
    }
  }
};

// The seven rounds over a state of vectors v and message vectors m. Vectors
// pass only by pointer here: this loop is compiled without the kernels'
// instruction sets, and a vector passed by value would change its calling
// convention. The kernels below are flattened so that, optimised, the loop
// and their G functions are compiled inline under each kernel's own set.
template <class V, class G>
inline void rounds(V* v, const V* m, G g) {
  for (const auto& s : kSchedule) {
    g(v, 0, 4, 8, 12, m + s[0], m + s[1]);
    g(v, 1, 5, 9, 13, m + s[2], m + s[3]);
    g(v, 2, 6, 10, 14, m + s[4], m + s[5]);
    g(v, 3, 7, 11, 15, m + s[6], m + s[7]);
    g(v, 0, 5, 10, 15, m + s[8], m + s[9]);
    g(v, 1, 6, 11, 12, m + s[10], m + s[11]);
    g(v, 2, 7, 8, 13, m + s[12], m + s[13]);
    g(v, 3, 4, 9, 14, m + s[14], m + s[15]);
  }
}

__attribute__((target("avx2"), flatten)) void compress8(Lanes<8>& l) {
  __m256i m[16];
  for (int w = 0; w < 16; ++w) m[w] = _mm256_load_si256(reinterpret_cast<const __m256i*>(l.words[w]));
  __m256i v[16];
  for (int i = 0; i < 8; ++i) v[i] = _mm256_set1_epi32(static_cast<int>(kIv[i]));
  for (int i = 0; i < 4; ++i) v[8 + i] = _mm256_set1_epi32(static_cast<int>(kIv[i]));
  v[12] = _mm256_setzero_si256();  // counter, low word
  v[13] = _mm256_setzero_si256();  // counter, high word
  v[14] = _mm256_load_si256(reinterpret_cast<const __m256i*>(l.lens));
  v[15] = _mm256_set1_epi32(static_cast<int>(kRootBlockFlags));
  rounds(v, m, g);
  for (int i = 0; i < 8; ++i)
    _mm256_store_si256(reinterpret_cast<__m256i*>(l.cv[i]), _mm256_xor_si256(v[i], v[i + 8]));
}

// The same with sixteen lanes and native rotations. (The unmasked rotate of
// GCC 12's headers reads an undefined vector, which its own warning flags.)
template <int N>
__attribute__((target("avx512f"))) inline __m512i ror(__m512i x) {
  return _mm512_maskz_ror_epi32(0xFFFF, x, N);
}
__attribute__((target("avx512f"))) inline void g16(__m512i* v, int a, int b, int c, int d, const __m512i* x,
                                                    const __m512i* y) {
  v[a] = _mm512_add_epi32(_mm512_add_epi32(v[a], v[b]), *x);
  v[d] = ror<16>(_mm512_xor_si512(v[d], v[a]));
  v[c] = _mm512_add_epi32(v[c], v[d]);
  v[b] = ror<12>(_mm512_xor_si512(v[b], v[c]));
  v[a] = _mm512_add_epi32(_mm512_add_epi32(v[a], v[b]), *y);
  v[d] = ror<8>(_mm512_xor_si512(v[d], v[a]));
  v[c] = _mm512_add_epi32(v[c], v[d]);
  v[b] = ror<7>(_mm512_xor_si512(v[b], v[c]));
}

__attribute__((target("avx512f"), flatten)) void compress16(Lanes<16>& l) {
  __m512i m[16];
  for (int w = 0; w < 16; ++w) m[w] = _mm512_load_si512(l.words[w]);
  __m512i v[16];
  for (int i = 0; i < 8; ++i) v[i] = _mm512_set1_epi32(static_cast<int>(kIv[i]));
  for (int i = 0; i < 4; ++i) v[8 + i] = _mm512_set1_epi32(static_cast<int>(kIv[i]));
  v[12] = _mm512_setzero_si512();
  v[13] = _mm512_setzero_si512();
  v[14] = _mm512_load_si512(l.lens);
  v[15] = _mm512_set1_epi32(static_cast<int>(kRootBlockFlags));
  rounds(v, m, g16);
  for (int i = 0; i < 8; ++i) _mm512_store_si512(l.cv[i], _mm512_xor_si512(v[i], v[i + 8]));
}

bool has_avx2() noexcept {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

bool has_avx512() noexcept {
  static const bool yes = __builtin_cpu_supports("avx512f");
  return yes;
}

#endif

}  // namespace

void of_many(std::span<const std::string_view> inputs, std::span<Digest> out, std::size_t max_lanes) noexcept {
#if HV_DIGEST_AVX2
  const bool wide = max_lanes >= 16 && has_avx512();
  if (wide || (max_lanes >= 8 && has_avx2())) {
    // Gather the short inputs a group at a time, keeping their positions.
    const std::size_t lanes = wide ? 16 : 8;
    std::string_view batch[16];
    std::size_t where[16];
    Digest got[16];
    std::size_t filled = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      if (inputs[i].size() > 64) {
        out[i] = of(inputs[i]);
        continue;
      }
      batch[filled] = inputs[i];
      where[filled] = i;
      if (++filled == lanes) {
        if (wide) {
          Lanes<16> l;
          l.load(batch);
          compress16(l);
          l.store(got);
        } else {
          Lanes<8> l;
          l.load(batch);
          compress8(l);
          l.store(got);
        }
        for (std::size_t k = 0; k < lanes; ++k) out[where[k]] = got[k];
        filled = 0;
      }
    }
    for (std::size_t k = 0; k < filled; ++k) out[where[k]] = of(batch[k]);
    return;
  }
#endif
  for (std::size_t i = 0; i < inputs.size(); ++i) out[i] = of(inputs[i]);
}

}  // namespace hv::digest
