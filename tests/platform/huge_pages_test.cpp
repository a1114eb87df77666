#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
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

// Arrays cross between std::allocator and mappings of their own as they grow
// and shrink; every byte of an odd-sized mapping is writable.
TEST(HugePages, VectorsKeepTheirElementsAcrossMappings) {
  huge_pages::Vector<std::uint64_t> v;
  for (std::uint64_t i = 0; i < 1'000'000; ++i) v.push_back(i * i);
  if (HV_ARRAYS_MAPPED) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(v.data()) % huge_pages::kMapFrom, 0u);
  }
  huge_pages::Vector<std::uint64_t> copy = v;
  v.resize(1000);
  v.shrink_to_fit();
  for (std::uint64_t i = 0; i < 1000; ++i) ASSERT_EQ(v[i], i * i);
  for (std::uint64_t i = 0; i < copy.size(); ++i) ASSERT_EQ(copy[i], i * i);

  for (const std::size_t bytes : {huge_pages::kMapFrom, huge_pages::kMapFrom + 1, 3 * huge_pages::kMapFrom - 4096}) {
    auto* p = static_cast<unsigned char*>(huge_pages::map(bytes));
    EXPECT_EQ(p[0] | p[bytes - 1], 0);  // zeroed
    std::memset(p, 0xAB, bytes);
    huge_pages::unmap(p, bytes);
  }
}

// Discarding the front of an array read front to back gives back only
// whole pages below the element reached: that element and every later one
// keep their values, for counts just below, at and above a page's worth.
TEST(HugePages, DiscardFrontKeepsEveryElementFromTheOneReached) {
  constexpr std::size_t per_page = huge_pages::kMapFrom / sizeof(std::uint64_t);
  for (const std::size_t n : {std::size_t(0), per_page - 1, per_page, per_page + 1, 2 * per_page + 7}) {
    huge_pages::Vector<std::uint64_t> v(3 * per_page + 5);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = i * 2654435761u + 1;
    huge_pages::discard_front(v, n);
    for (std::size_t i = n; i < v.size(); ++i) ASSERT_EQ(v[i], i * 2654435761u + 1) << n << " " << i;
  }
  // An array below the mapping size is left as it is.
  huge_pages::Vector<std::uint64_t> small(1000, 42);
  huge_pages::discard_front(small, 1000);
  for (std::uint64_t x : small) ASSERT_EQ(x, 42u);
}

}  // namespace
}  // namespace hv
