// Line and field helpers shared by every wire format the library reads:
// unsigned decimal fields, splitting at every separator byte, UTF-8 checks,
// JSON string literals read back, and the nesting bound that keeps decoded
// values readable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace hv::wire {

// Reads an unsigned decimal field: an optional "+", then one or more ASCII
// digits (leading zeros allowed), the value below 2^64. Returns nothing for
// an empty field, a lone sign, a "-", any other character or an overflow.
[[nodiscard]] std::optional<std::uint64_t> parse_unsigned(std::string_view field) noexcept;

// Appends n as plain decimal (no sign, no leading zeros).
void append_decimal(std::uint64_t n, std::string& out);

// Returns the number of pieces that splitting text at every sep gives: one
// more than the number of separators (so the empty text is one piece).
[[nodiscard]] std::size_t count_pieces(std::string_view text, char sep) noexcept;

// Cuts a text at every occurrence of one separator byte: a piece never
// holds the separator, and an empty piece after a final separator counts.
// Split at '\n' for lines (a carriage return stays in its line) and at '\t'
// for fields. Returned views point into the text.
class Splitter {
 public:
  Splitter(std::string_view text, char sep) noexcept : text_(text), sep_(sep) {}

  // Returns the next piece, or nothing once every piece has been returned.
  [[nodiscard]] std::optional<std::string_view> next() noexcept {
    if (done_) return std::nullopt;
    const char* start = text_.data() + pos_;
    const std::size_t left = text_.size() - pos_;
    const void* hit = left == 0 ? nullptr : std::memchr(start, sep_, left);
    if (hit == nullptr) {
      done_ = true;
      pos_ = text_.size();
      return std::string_view(start, left);
    }
    const std::size_t len = static_cast<std::size_t>(static_cast<const char*>(hit) - start);
    pos_ += len + 1;
    return std::string_view(start, len);
  }
  // Returns true when every piece has been returned.
  [[nodiscard]] bool done() const noexcept { return done_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  char sep_;
  bool done_ = false;
};

// Reads a field that must be exactly one JSON string literal (JSON
// whitespace around it allowed) by the strict reader; returns its decoded
// content, or nothing for anything else.
[[nodiscard]] std::optional<std::string> read_string_literal(std::string_view field);

// Returns whether v opens at most `levels` arrays and objects along any path
// from its root (a scalar opens none). Decoders that wrap values read from a
// wire use it to keep their result within the reader's nesting limit.
[[nodiscard]] bool nests_within(const json::Value& v, int levels) noexcept;

}  // namespace hv::wire
