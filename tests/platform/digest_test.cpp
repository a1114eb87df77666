/*
 * Checks the BLAKE3 helpers against fixed hex digests and against each other: the one-shot `of`,
 * the incremental `Hasher` and the batched `of_many`. The agreement tests run every length from 0
 * to 130 bytes, across the 64-byte block edge, so the short-input path and partial batches are
 * compared with the general hasher.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/digest.h"

namespace {

// Digests computed with Debian's b3sum.
TEST(Blake3, KnownDigests) {
  const std::pair<std::string, std::string_view> cases[] = {
      {"", "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
      {"abc", "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85"},
      {"hello world", "d74981efa70a0c880b8d8c1985d075dbcbf679b99a5f9914e5aaf96b831a9e24"},
      {std::string(3000, 'a'), "a012abdd339b966bfbf116187ba42db7a6aea0ca9d47219b0f88efdf99cd1b2e"},
  };
  for (const auto& [input, hex] : cases) EXPECT_EQ(hv::digest::hex_of(input), hex);
}

TEST(Blake3, IncrementalEqualsOneShot) {
  const std::string text(5000, 'q');
  hv::digest::Hasher h;
  // 5000 bytes in steps of 7 make 714 whole pieces, and substr clamps the last piece to the 2
  // bytes that remain, so updates need not be aligned to blocks.
  for (std::size_t i = 0; i < text.size(); i += 7) h.update(std::string_view(text).substr(i, 7));
  EXPECT_EQ(h.finalize(), hv::digest::of(text));
}

TEST(Blake3, EveryShortLengthAgreesWithTheHasher) {
  // Inputs of at most one block take a shorter road; it must agree exactly.
  std::string text;
  for (std::size_t len = 0; len <= 130; ++len) {
    hv::digest::Hasher h;
    h.update(text);
    EXPECT_EQ(hv::digest::of(text), h.finalize()) << len;
    // The byte appended here is hashed on the next pass, so each length sees a different last
    // character.
    text.push_back(static_cast<char>('a' + (len * 7) % 26));
  }
}

TEST(Blake3, ManyAgreesWithOneAtATime) {
  // Every length up to two blocks, in batches that leave partial groups.
  std::vector<std::string> texts;
  for (std::size_t len = 0; len <= 130; ++len) {
    std::string t;
    // Each byte depends on both the length and the position, so texts of different lengths share
    // no prefix pattern.
    for (std::size_t i = 0; i < len; ++i) t.push_back(static_cast<char>((len * 31 + i * 7) & 0xFF));
    texts.push_back(std::move(t));
  }
  for (std::size_t lanes : {1, 8, 16}) {
    // With 16 lanes, 17 texts fill one group and leave one over; with 8 lanes, 131 texts fill 16
    // groups and leave 3.
    for (std::size_t n : {std::size_t(0), std::size_t(1), std::size_t(7), std::size_t(17), texts.size()}) {
      std::vector<std::string_view> in(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(n));
      std::vector<hv::digest::Digest> out(n);
      hv::digest::of_many(in, out, lanes);
      for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(out[i], hv::digest::of(in[i])) << lanes << ":" << n << "/" << i;
    }
  }
}

}  // namespace
