// Small text helpers over the Unicode module's properties.
// Returned views point into the argument and live as long as it. Free
// functions over constant tables: safe from any thread at once.
#pragma once

#include <string_view>

namespace hv::unicode {

// Returns s without Unicode White_Space at its start, end, or both ends.
[[nodiscard]] std::string_view trim_start(std::string_view s) noexcept;
[[nodiscard]] std::string_view trim_end(std::string_view s) noexcept;
[[nodiscard]] std::string_view trim(std::string_view s) noexcept;

// Returns the first `count` code points of s (all of s when shorter).
[[nodiscard]] std::string_view prefix_chars(std::string_view s, std::size_t count) noexcept;

// Returns whether the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF), as the JSON reader demands of strings.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes) noexcept;

}  // namespace hv::unicode
