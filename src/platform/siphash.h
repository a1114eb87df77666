// SipHash-c-d (Aumasson and Bernstein), the keyed hash behind seeded_hash:
// c compression rounds per 8-byte word, d finalisation rounds, 64-bit
// result, bytes read as little-endian words. SipHash-2-4 is libsodium's
// crypto_shorthash; seeded_hash uses SipHash-1-3, the variant hash tables
// commonly key against flooding, at a little over half the rounds.
//
// Pure functions: safe from any thread.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace hv::siphash {

struct Key {
  std::uint64_t k0;
  std::uint64_t k1;
};

namespace detail {

inline std::uint64_t rotl(std::uint64_t x, int b) noexcept { return (x << b) | (x >> (64 - b)); }

inline std::uint64_t load_le64(const unsigned char* p) noexcept {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() noexcept {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
};

}  // namespace detail

// Returns SipHash-C-D of bytes under key.
template <int C, int D>
[[nodiscard]] std::uint64_t hash(const Key& key, std::string_view bytes) noexcept {
  detail::State s{key.k0 ^ 0x736f6d6570736575ull, key.k1 ^ 0x646f72616e646f6dull, key.k0 ^ 0x6c7967656e657261ull,
                  key.k1 ^ 0x7465646279746573ull};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  const unsigned char* const whole_end = p + (n & ~std::size_t{7});
  for (; p != whole_end; p += 8) {
    const std::uint64_t m = detail::load_le64(p);
    s.v3 ^= m;
    for (int i = 0; i < C; ++i) s.round();
    s.v0 ^= m;
  }
  // The last word: the remaining bytes, and the length's low byte on top.
  std::uint64_t b = static_cast<std::uint64_t>(n) << 56;
  for (std::size_t i = 0; i < (n & 7); ++i) b |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  s.v3 ^= b;
  for (int i = 0; i < C; ++i) s.round();
  s.v0 ^= b;
  s.v2 ^= 0xff;
  for (int i = 0; i < D; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace hv::siphash
