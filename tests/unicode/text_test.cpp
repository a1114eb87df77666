#include <gtest/gtest.h>

#include "unicode/text.h"

namespace {

TEST(UnicodeText, TrimsWhiteSpaceOfAnyWidth) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  a b \t\n", "a b"},
      {"\xc2\xa0x\xe3\x80\x80", "x"},          // NBSP, ideographic space
      {"\xe2\x80\x8bx\xe2\x80\x8b", "\xe2\x80\x8bx\xe2\x80\x8b"},  // zero width space stays
      {"x\x80", "x\x80"},                     // a stray continuation byte is kept
      {"\xe2\x80\x83", ""},
      {"", ""},
      {"\xc3\xa9 ", "\xc3\xa9"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(hv::unicode::trim(in), out) << in;
}

TEST(UnicodeText, PrefixCharsCountsCodePoints) {
  EXPECT_EQ(hv::unicode::prefix_chars("h\xc3\xa9llo", 2), "h\xc3\xa9");
  EXPECT_EQ(hv::unicode::prefix_chars("ab", 5), "ab");
  EXPECT_EQ(hv::unicode::prefix_chars("\xf0\x9f\x98\x80\xf0\x9f\x98\x80", 1), "\xf0\x9f\x98\x80");
}

}  // namespace
