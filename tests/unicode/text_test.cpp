/*
 * Tests the UTF-8 text helpers on short byte strings. Trimming must remove white space of any
 * encoded width from both ends, a prefix must be cut by code points rather than bytes, and the
 * validity check must give the same verdict as the JSON reader does when the same bytes sit inside
 * a string literal.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/reader.h"
#include "unicode/text.h"

namespace {

// Only leading and trailing white space goes, so inner spaces and bytes that do not decode stay,
// and an input made only of white space trims to empty.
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
  // The count is in code points, so two characters here make three bytes.
  EXPECT_EQ(hv::unicode::prefix_chars("h\xc3\xa9llo", 2), "h\xc3\xa9");
  // A count past the end returns the whole input rather than failing.
  EXPECT_EQ(hv::unicode::prefix_chars("ab", 5), "ab");
  // A four-byte character is kept whole when one code point is asked for.
  EXPECT_EQ(hv::unicode::prefix_chars("\xf0\x9f\x98\x80\xf0\x9f\x98\x80", 1), "\xf0\x9f\x98\x80");
}

TEST(UnicodeText, ChecksUtf8AsTheReaderDoes) {
  // Valid cases mix one- to four-byte sequences, and each invalid one is labelled by the way it
  // breaks.
  const struct {
    std::string_view bytes;
    bool ok;
  } cases[] = {
      {"", true},
      {"plain ascii text, longer than eight", true},
      {"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x8e\x89 \xf4\x8f\xbf\xbf \xed\x9f\xbf", true},
      {"abcdefgh\xff", false},
      {"\xc3", false},          // truncated
      {"\xe6\x97", false},      // truncated
      {"\xc0\xaf", false},      // overlong
      {"\xe0\x80\xaf", false},  // overlong
      {"\xf0\x80\x80\xaf", false},
      {"\xed\xa0\x80", false},  // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xf5\x80\x80\x80", false},
      {"\x80", false},
      {"\xe6\x97\x41", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hv::unicode::is_valid_utf8(c.bytes), c.ok) << c.bytes;
    // The same verdict as the reader gives the bytes inside a literal.
    EXPECT_EQ(hv::json::is_json("\"" + std::string(c.bytes) + "\""), c.ok) << c.bytes;
  }
}

}  // namespace
