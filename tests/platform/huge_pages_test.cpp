#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/huge_pages.h"

namespace hv {
namespace {

// Growing a buffer past the huge-page size moves what it held; below it,
// reserve is the container's own. Either way nothing is lost or reordered.
TEST(HugePages, ReserveKeepsContentsOnEitherSideOfTheThreshold) {
  for (const std::size_t n : {std::size_t(1000), huge_pages::kFrom, huge_pages::kFrom + 12345}) {
    std::string s = "canonical ";
    for (int i = 0; i < 1000; ++i) s += std::to_string(i);
    const std::string before = s;
    huge_pages::reserve(s, n);
    EXPECT_GE(s.capacity(), n);
    EXPECT_EQ(s, before);

    std::vector<std::uint64_t> v(5000);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = i * 7919;
    const std::vector<std::uint64_t> copy = v;
    huge_pages::reserve(v, n / sizeof(std::uint64_t));
    EXPECT_GE(v.capacity(), n / sizeof(std::uint64_t));
    EXPECT_EQ(v, copy);
  }
}

TEST(HugePages, MakeRoomGrowsGeometrically) {
  std::string s;
  std::size_t grown = 0, last = s.capacity();
  for (int i = 0; i < 100000; ++i) {
    huge_pages::make_room(s, 700);
    s.append(700, static_cast<char>('a' + i % 26));
    if (s.capacity() != last) ++grown, last = s.capacity();
  }
  EXPECT_EQ(s.size(), 70'000'000u);
  EXPECT_EQ(s[69'999'999], static_cast<char>('a' + 99999 % 26));
  EXPECT_LT(grown, 40u);  // doubling, not a step per append
}

}  // namespace
}  // namespace hv
