/*
 * Checks the Unicode property table and the lower-case mapping against an expectation file by
 * visiting every code point up to the last one. Instead of storing full lists, each property's set
 * of code points is reduced to a count and a hash. expectations() reads the file into a map from
 * name to count and hex digest, Digest accumulates the same pair in the test, and hex() formats
 * the hash to match the file's text. A last test lowers whole strings, covering expansions, bytes
 * that are not UTF-8 and the context rules for final sigma.
 */
#include "unicode/unicode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

namespace {

namespace unicode = hv::unicode;

constexpr char32_t last_code_point = 0x10FFFF;

// Folds each 32-bit value into a 64-bit FNV-1a hash one byte at a time, low byte first, so the
// result depends on the order of the values as well as on the values; count is bumped separately
// by callers.
struct Digest {
  std::size_t count = 0;
  std::uint64_t fnv = 0xcbf29ce484222325ull;
  void add(std::uint32_t w) {
    for (int k = 0; k < 4; ++k) {
      fnv ^= (w >> (8 * k)) & 0xFF;
      fnv *= 0x100000001b3ull;
    }
  }
};

// Pads to 16 lower-case digits, so 0xabc prints as 0000000000000abc and a hash with leading zero
// nibbles still matches the fixed-width text.
std::string hex(std::uint64_t v) {
  std::ostringstream s;
  s << std::hex;
  s.width(16);
  s.fill('0');
  s << v;
  return s.str();
}

// The expectation file holds, per property, the count and FNV-1a digest of
// its code points as listed by the Unicode 16.0 data package.
std::map<std::string, std::pair<std::size_t, std::string>> expectations() {
  // If the file cannot be opened the loop reads nothing and the map stays empty, so the size
  // assertion or at() fails the test.
  std::ifstream in(HV_SOURCE_DIR "/tests/unicode/unicode16_expect.txt");
  std::map<std::string, std::pair<std::size_t, std::string>> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::string name, digest;
    std::size_t count = 0;
    // The digest stays text and is compared as a string, so the file must use hex()'s width and
    // case; a repeated name keeps its last line.
    f >> name >> count >> digest;
    out[name] = {count, digest};
  }
  return out;
}

TEST(Unicode, PropertiesMatchUnicode16ForEveryCodePoint) {
  const auto expected = expectations();
  // The seven properties below plus Lowercase_Mapping, which the next test reads.
  ASSERT_EQ(expected.size(), 8u);
  const std::pair<const char*, std::uint8_t> properties[] = {
      {"White_Space", unicode::white_space_bit}, {"Alphabetic", unicode::alphabetic_bit},
      {"Numeric", unicode::numeric_bit},         {"Letter", unicode::letter_bit},
      {"Uppercase", unicode::uppercase_bit},     {"Cased", unicode::cased_bit},
      {"Case_Ignorable", unicode::case_ignorable_bit},
  };
  Digest digests[std::size(properties)];
  // char32_t holds 0x110000, so the loop ends after 1,114,112 steps without wrapping.
  for (char32_t c = 0; c <= last_code_point; ++c) {
    const std::uint8_t p = unicode::properties(c);
    for (std::size_t k = 0; k < std::size(properties); ++k) {
      if (p & properties[k].second) {
        ++digests[k].count;
        digests[k].add(c);
      }
    }
  }
  for (std::size_t k = 0; k < std::size(properties); ++k) {
    const auto& [count, digest] = expected.at(properties[k].first);
    EXPECT_EQ(digests[k].count, count) << properties[k].first;
    EXPECT_EQ(hex(digests[k].fnv), digest) << properties[k].first;
  }
  // The named predicates read the same bits.
  for (char32_t c : {U'a', U'Z', U'5', U' ', U'\u00A0', U'\u0663', U'\u2167', U'\U00010D50', U'\U0001E5D1'}) {
    const std::uint8_t p = unicode::properties(c);
    EXPECT_EQ(unicode::is_white_space(c), bool(p & unicode::white_space_bit));
    EXPECT_EQ(unicode::is_alphabetic(c), bool(p & unicode::alphabetic_bit));
    EXPECT_EQ(unicode::is_numeric(c), bool(p & unicode::numeric_bit));
    EXPECT_EQ(unicode::is_letter(c), bool(p & unicode::letter_bit));
    EXPECT_EQ(unicode::is_uppercase(c), bool(p & unicode::uppercase_bit));
  }
  // The first value past the code space carries no property bits.
  EXPECT_EQ(unicode::properties(0x110000), 0);
}

TEST(Unicode, LowerMappingMatchesUnicode16ForEveryCodePoint) {
  const auto expected = expectations();
  const auto& [count, digest] = expected.at("Lowercase_Mapping");
  Digest d;
  std::string self, lower;
  for (char32_t c = 0; c <= last_code_point; ++c) {
    self.clear();
    lower.clear();
    unicode::append_utf8(c, self);
    unicode::append_lower(c, lower);
    // The lowers bit must be set exactly when the lowered bytes differ from the code point's own
    // encoding.
    EXPECT_EQ(bool(unicode::properties(c) & unicode::lowers_bit), lower != self) << std::hex << std::uint32_t(c);
    if (lower == self) continue;
    std::vector<std::uint32_t> mapped;
    // Decodes the lowered bytes back to code points so a one-to-many mapping hashes fully; for
    // U+0130 the digest takes 0x130, the length 2, then 0x69 and 0x307.
    for (std::size_t i = 0; i < lower.size();) mapped.push_back(unicode::next(lower, i));
    ++d.count;
    d.add(c);
    d.add(static_cast<std::uint32_t>(mapped.size()));
    for (auto m : mapped) d.add(m);
  }
  EXPECT_EQ(d.count, count);
  EXPECT_EQ(hex(d.fnv), digest);
}

TEST(Unicode, LowersStrings) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Hello, WORLD 42", "hello, world 42"},
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},                  // U+0130 expands to i + U+0307
      {"STRA\xE1\xBA\x9E" "E", "stra\xC3\x9F" "e"},             // capital sharp s
      {"\xC3\x9F", "\xC3\x9F"},                                 // sharp s has no lower form but itself
      {"\xC7\x84", "\xC7\x86"},                                 // DZ with caron: one code point
      {"\xE1\x8E\xA0", "\xEA\xAD\xB0"},                         // Cherokee
      {"\xF0\x90\xB5\x90", "\xF0\x90\xB5\xB0"},                 // Garay, new in 16.0
      {"\xEA\x9F\x8B", "\xC9\xA4"},                             // U+A7CB, new in 16.0
      {"A\xFF" "B\xE2\x82", "a\xFF" "b\xE2\x82"},               // bytes that are not UTF-8 stay
      // Final sigma: after a cased letter (case-ignorable characters between
      // allowed), and not before one.
      {"\xCE\xA3", "\xCF\x83"},                                 // alone
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},  // word-initial and word-final
      {"\xCE\x91\xCE\xA3 \xCE\x92", "\xCE\xB1\xCF\x82 \xCE\xB2"},
      {"\xCE\x91\xCE\xA3.\xCE\x92", "\xCE\xB1\xCF\x83.\xCE\xB2"},  // '.' is case-ignorable
      {"\xCE\x91'\xCE\xA3", "\xCE\xB1'\xCF\x82"},
      {"1\xCE\xA3", "1\xCF\x83"},
      {"\xCA\xB0\xCE\xA3", "\xCA\xB0\xCF\x82"},  // U+02B0 is cased and case-ignorable: counts as cased
      {"\xCE\x91\xCE\xA3\xCE\xA3", "\xCE\xB1\xCF\x83\xCF\x82"},
  };
  // to_lower sees neighbouring characters, so a capital sigma becomes final only after a cased
  // letter (skipping case-ignorable ones) with no cased letter following.
  for (const auto& c : cases) EXPECT_EQ(unicode::to_lower(c.in), c.out) << c.in;
  std::string one;
  unicode::append_lower(0x3A3, one);
  EXPECT_EQ(one, "\xCF\x83");  // without context: medial sigma
}

}  // namespace
