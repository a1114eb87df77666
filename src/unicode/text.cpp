#include "unicode/text.h"

#include "unicode/unicode.h"

namespace hv::unicode {

std::string_view trim_start(std::string_view s) noexcept {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    if (!is_white_space(next(s, j))) break;
    i = j;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) noexcept {
  std::size_t end = s.size();
  while (end > 0) {
    // Step back to the start of the last character: at most 3 continuation
    // bytes precede a lead byte.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t j = start;
    const char32_t c = next(s, j);
    if (j != end) {
      // Not one well-formed character ending here: the last byte stands alone.
      start = end - 1;
      j = start;
      if (!is_white_space(next(s, j))) break;
    } else if (!is_white_space(c)) {
      break;
    }
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) noexcept { return trim_end(trim_start(s)); }

std::string_view prefix_chars(std::string_view s, std::size_t count) noexcept {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < s.size(); ++n) next(s, i);
  return s.substr(0, i);
}

}  // namespace hv::unicode
