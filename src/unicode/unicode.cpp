// Unicode 16.0 properties from generated two-stage tables (data/unicode16.inc,
// made by tools/gen_unicode.mjs); no use of the machine's own Unicode data.
#include "unicode/unicode.h"

#include <algorithm>

namespace hv::unicode {
namespace {
namespace tables {
#include "unicode16.inc"
}  // namespace tables

constexpr char32_t max_code_point = 0x10FFFF;

void lower_into(char32_t c, std::string& out) {
  const auto* end = std::end(tables::lower_rows);
  const auto* row = std::lower_bound(std::begin(tables::lower_rows), end, c,
                                     [](const tables::LowerRow& r, char32_t v) { return r.from < v; });
  if (row == end || row->from != c) {
    append_utf8(c, out);
  } else if (row->to <= max_code_point) {
    append_utf8(row->to, out);
  } else {
    for (char32_t m : tables::lower_expansions[row->to - (max_code_point + 1)]) {
      if (m != 0) append_utf8(m, out);
    }
  }
}

// Decodes the code point that ends at byte offset i and moves i to its start;
// a byte that does not end a valid sequence reads as U+FFFD on its own.
char32_t previous(std::string_view s, std::size_t& i) noexcept {
  const std::size_t end = i;
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  std::size_t j = start;
  const char32_t c = next(s, j);
  if (j == end) {
    i = start;
    return c;
  }
  i = end - 1;
  return 0xFFFD;
}

// Final_Sigma (Unicode section 3.13): the capital sigma at [at, after) is
// preceded by a cased letter with only case-ignorable characters between,
// and is not followed by case-ignorable characters and then a cased letter.
// A character that is both cased and case-ignorable counts as cased, as the
// definition's regular expressions read.
bool cased_before(std::string_view s, std::size_t at) noexcept {
  for (std::size_t i = at; i > 0;) {
    const std::uint8_t p = properties(previous(s, i));
    if (p & cased_bit) return true;
    if (!(p & case_ignorable_bit)) return false;
  }
  return false;
}

bool cased_after(std::string_view s, std::size_t after) noexcept {
  for (std::size_t i = after; i < s.size();) {
    const std::uint8_t p = properties(next(s, i));
    if (p & cased_bit) return true;
    if (!(p & case_ignorable_bit)) return false;
  }
  return false;
}

}  // namespace

namespace detail {
static_assert(tables::block_shift == property_shift);
static_assert(sizeof(tables::stage1[0]) == 1);
const std::uint8_t* const property_blocks = tables::stage1;
const std::uint8_t* const property_bits = tables::stage2;
}  // namespace detail

void append_utf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::size_t length(std::string_view s) noexcept {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) next(s, i);
  return n;
}

bool is_white_space(char32_t c) noexcept { return properties(c) & white_space_bit; }
bool is_alphabetic(char32_t c) noexcept { return properties(c) & alphabetic_bit; }
bool is_numeric(char32_t c) noexcept { return properties(c) & numeric_bit; }
bool is_letter(char32_t c) noexcept { return properties(c) & letter_bit; }
bool is_uppercase(char32_t c) noexcept { return properties(c) & uppercase_bit; }

void append_lower(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c));
  } else if (properties(c) & lowers_bit) {
    lower_into(c, out);
  } else {
    append_utf8(c, out);
  }
}

std::string to_lower(std::string_view s) {
  constexpr char32_t capital_sigma = 0x3A3;
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + 0x20 : b));
      ++i;
      continue;
    }
    const std::size_t start = i;
    const char32_t c = next(s, i);
    if (c == 0xFFFD && i - start == 1) {
      out.push_back(s[start]);  // not UTF-8: kept as it is
    } else if (c == capital_sigma) {
      out += cased_before(s, start) && !cased_after(s, i) ? "\xCF\x82" : "\xCF\x83";  // final or medial sigma
    } else {
      append_lower(c, out);
    }
  }
  return out;
}

}  // namespace hv::unicode
