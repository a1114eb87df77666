// Search output: the lines a grep-like search prints as path:line:text.
// Two jobs: reading HVGREP, the library-read column form of such output, and
// the match map, the short lossy summary that stands in front of an offload
// marker.
//
//   HVGREP\t<N>\t<M>\t<P>      output lines, match lines, path lines
//   <type string>              "M" match, "P" path line, "V" verbatim line
//   <verbatim line>            one per "V"
//   <path column>              M + P values, taken in output order
//   <line-number column>       M values
//   <text column>              M values
//   <rest column>              P values
// A match line is path ":" number ":" text; a path line is the path directly
// followed by its rest (context lines such as "src/a.rs-11-  body"). Value
// columns and type strings: see value_column.h.
//
// Match and grep_path views point into the line and live as long as it; other
// results are the caller's. Free functions without state: safe from any number
// of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "codecs/value_column.h"

namespace hv::search {

inline constexpr std::string_view magic = "HVGREP";

// The three parts of a match line.
struct Match {
  std::string_view path;
  std::string_view line_number;  // ASCII digits, kept as written
  std::string_view text;
};

// Returns the path of a line that starts like a match: the part before its
// first colon when that part is not empty, holds no space and holds a "/" or
// a "."; nothing otherwise. The view points into the line.
[[nodiscard]] std::optional<std::string_view> grep_path(std::string_view line) noexcept;

// Splits a match line (path, colon, digits, colon, text); nothing for a line
// of any other shape. The views point into the line.
[[nodiscard]] std::optional<Match> split_match(std::string_view line) noexcept;

// Parses an HVGREP type string declaring n lines; returns its runs, or
// nothing when it is not one.
[[nodiscard]] std::optional<text_columnar::TypeRuns> decode_types(std::string_view text, std::uint64_t n);

// Returns the text an HVGREP wire stands for, or nothing when the wire is not
// one or would decode past the decode budget.
[[nodiscard]] std::optional<std::string> decode(std::string_view text);

// Returns the match map of a search output: "<m> matches in <f> files:",
// then per file in order of first match "<path>: <numbers>" cut to the byte
// budget (", +<k> more" when cut), and "+<k> more files" when files were
// left out. The budget is soft: each file shown lists at least one number.
// Returns nothing when the text holds fewer than two match lines.
[[nodiscard]] std::optional<std::string> location_map(std::string_view text, std::size_t budget);

}  // namespace hv::search
