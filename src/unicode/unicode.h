// Unicode character properties, case mapping and UTF-8 decoding for the
// whole library, pinned to Unicode 16.0 so that every component (and the
// tokenizer) agrees whatever the machine's own Unicode data says.
//
// Returned strings are the caller's. The tables are constant data: every
// function is safe from any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hv::unicode {

// Decodes the code point at byte offset i of s and advances i past it. An
// invalid or truncated sequence yields U+FFFD and advances one byte.
// Requires: i < s.size().
inline char32_t next(std::string_view s, std::size_t& i) noexcept;

// Appends the UTF-8 encoding of a scalar value.
void append_utf8(char32_t c, std::string& out);

// Returns the number of code points of s (invalid bytes count one each).
std::size_t length(std::string_view s) noexcept;

// Bits of properties(): one table lookup answers several questions at once
// (the tokenizer's pre-splitting asks three per character).
inline constexpr std::uint8_t white_space_bit = 0x01;     // White_Space
inline constexpr std::uint8_t alphabetic_bit = 0x02;      // Alphabetic
inline constexpr std::uint8_t numeric_bit = 0x04;         // general category N
inline constexpr std::uint8_t letter_bit = 0x08;          // general category L
inline constexpr std::uint8_t uppercase_bit = 0x10;       // Uppercase
inline constexpr std::uint8_t cased_bit = 0x20;           // Cased
inline constexpr std::uint8_t case_ignorable_bit = 0x40;  // Case_Ignorable
inline constexpr std::uint8_t lowers_bit = 0x80;          // full lower-case mapping is not the character

// Returns the property bits of a code point (0 above U+10FFFF).
inline std::uint8_t properties(char32_t c) noexcept;

// Properties.
bool is_white_space(char32_t c) noexcept;  // White_Space
bool is_alphabetic(char32_t c) noexcept;   // Alphabetic
bool is_numeric(char32_t c) noexcept;      // general category N (Nd, Nl, No)
bool is_letter(char32_t c) noexcept;       // general category L
bool is_uppercase(char32_t c) noexcept;    // Uppercase

// Appends the full lower-case mapping of one character, without context
// (some characters map to several code points).
void append_lower(char32_t c, std::string& out);

// Returns the lower-case form of a whole string: full mappings, with the
// final-sigma rule for U+03A3; bytes that are not UTF-8 are copied unchanged.
std::string to_lower(std::string_view s);

// Inline definitions: the tokenizer decodes and classifies every character
// of every text it counts.
namespace detail {
// The generated two-stage property table (data/unicode16.inc).
extern const std::uint8_t* const property_blocks;  // by code point >> property_shift
extern const std::uint8_t* const property_bits;    // by block << property_shift | low bits
inline constexpr unsigned property_shift = 7;
}  // namespace detail

inline std::uint8_t properties(char32_t c) noexcept {
  if (c > 0x10FFFF) return 0;
  const unsigned block = detail::property_blocks[c >> detail::property_shift];
  return detail::property_bits[(block << detail::property_shift) | (c & ((1u << detail::property_shift) - 1))];
}

[[gnu::always_inline]] inline char32_t next(std::string_view s, std::size_t& i) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  const unsigned char c = p[i];
  if (c < 0x80) {
    ++i;
    return c;
  }
  auto cont = [&](std::size_t k) { return i + k < n && (p[i + k] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF && cont(1)) {
    const char32_t cp = (char32_t(c & 0x1F) << 6) | (p[i + 1] & 0x3F);
    i += 2;
    return cp;
  }
  if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
    const char32_t cp = (char32_t(c & 0x0F) << 12) | (char32_t(p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
    if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
      i += 3;
      return cp;
    }
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    const char32_t cp = (char32_t(c & 0x07) << 18) | (char32_t(p[i + 1] & 0x3F) << 12) |
                        (char32_t(p[i + 2] & 0x3F) << 6) | (p[i + 3] & 0x3F);
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      i += 4;
      return cp;
    }
  }
  ++i;
  return 0xFFFD;
}

}  // namespace hv::unicode
