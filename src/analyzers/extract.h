// Text extractors of the analyzers: hand-written scanners that pull
// comparable facts (path:line claims, key and number pairs, standalone
// numbers, paths and identifiers) out of a text. Pure functions that never
// fail and keep no state, so any number of threads may call them at once;
// every result owns its texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace hv::analyzers::extract {

// Most claims and keyed numbers taken from one text, and the cap the
// analyzers pass to numbers_capped and artifacts_capped.
inline constexpr std::size_t limit = 200;

// A path:line claim: key is the path, ":" and the line number; value is the
// rest of the line with Unicode White_Space trimmed from both ends.
struct Claim {
  std::string key;
  std::string value;
  friend bool operator==(const Claim&, const Claim&) = default;
};

// A key and the number text written after it, exactly as written.
struct KeyedNumber {
  std::string key;
  std::string value;
  friend bool operator==(const KeyedNumber&, const KeyedNumber&) = default;
};

// Returns the claims of the lines "path:number:rest" of text, at most
// `limit`, in line order with duplicates kept.
[[nodiscard]] std::vector<Claim> grep_claims(std::string_view text);

// Returns the pairs "key: number" and "key=number" of text (blanks and
// quotes may stand around the separator), at most `limit`, in text order
// with duplicates kept.
[[nodiscard]] std::vector<KeyedNumber> keyed_numbers(std::string_view text);

// Returns the distinct standalone digit runs of at least two digits, at most
// cap, in order of first occurrence.
[[nodiscard]] std::vector<std::string> numbers_capped(std::string_view text, std::size_t cap);

// Returns the distinct artifacts (path heads and tool or request ids) of the
// White_Space-separated words of text, at most cap, in order of first
// occurrence.
[[nodiscard]] std::vector<std::string> artifacts_capped(std::string_view text, std::size_t cap);

}  // namespace hv::analyzers::extract
