#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>

#include "platform/seeded_hash.h"
#include "platform/siphash.h"

namespace {

hv::siphash::Key key_of(const std::array<unsigned char, 16>& k) {
  return {hv::siphash::detail::load_le64(k.data()), hv::siphash::detail::load_le64(k.data() + 8)};
}

// The rounds, the word loop and the tail are shared by every variant: the
// 2-4 variant is held to libsodium's crypto_shorthash over every length up to
// four words (each tail length, with and without whole words before it).
TEST(SipHash, TwoFourAgreesWithLibsodium) {
  ASSERT_GE(sodium_init(), 0);
  std::array<unsigned char, 16> k;
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<unsigned char>(i);
  for (int round = 0; round < 2; ++round) {
    std::string text;
    for (std::size_t len = 0; len <= 33; ++len) {
      unsigned char out[crypto_shorthash_BYTES];
      crypto_shorthash(out, reinterpret_cast<const unsigned char*>(text.data()), text.size(), k.data());
      std::uint64_t want = 0;
      for (int i = crypto_shorthash_BYTES - 1; i >= 0; --i) want = (want << 8) | out[i];
      EXPECT_EQ((hv::siphash::hash<2, 4>(key_of(k), text)), want) << "len " << len << " round " << round;
      text.push_back(static_cast<char>(0x80 + len * 37));
    }
    randombytes_buf(k.data(), k.size());
  }
}

// The paper's first test vector of SipHash-2-4: key 00..0f, empty message.
TEST(SipHash, PaperVector) {
  std::array<unsigned char, 16> k;
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<unsigned char>(i);
  EXPECT_EQ((hv::siphash::hash<2, 4>(key_of(k), "")), 0x726fdb47dd0e0e31ull);
}

TEST(SeededHash, DependsOnEveryByteAndTheLength) {
  // Equal bytes hash equal; a change in any byte, or a zero byte more,
  // changes the hash (the 64-bit values of these few texts collide only by
  // an accident of 2^-64).
  const std::string base = "0123456789abcdefXYZ";
  const std::uint64_t h = hv::seeded_hash::of(base);
  EXPECT_EQ(hv::seeded_hash::of(std::string(base)), h);
  for (std::size_t i = 0; i < base.size(); ++i) {
    std::string t = base;
    t[i] ^= 1;
    EXPECT_NE(hv::seeded_hash::of(t), h) << i;
  }
  EXPECT_NE(hv::seeded_hash::of(base + std::string(1, '\0')), h);
  EXPECT_NE(hv::seeded_hash::of(""), hv::seeded_hash::of(std::string(1, '\0')));
}

}  // namespace
