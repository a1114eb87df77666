// Unicode character properties and UTF-8 decoding for the whole library,
// pinned to one Unicode version so that every component agrees.
#pragma once

#include <cstddef>
#include <string_view>

namespace hv::unicode {

// Decodes the code point at byte offset i of s and advances i past it. An
// invalid or truncated sequence yields U+FFFD and advances one byte.
// Requires: i < s.size().
char32_t next(std::string_view s, std::size_t& i) noexcept;

// White_Space property.
bool is_white_space(char32_t c) noexcept;

}  // namespace hv::unicode
