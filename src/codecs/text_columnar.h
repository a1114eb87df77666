// HVTC aligned tables: text whose table rows (cells padded with spaces) are
// stored column by column, mixed with lines carried whole. The library only
// reads it; verification tries it after the JSON formats.
//
//   HVTC\t<N>\t<K>\t<R>[\t1]     output lines, cell columns, rows; "1": tail
//   <type string>                "T" table row, "E" verbatim line
//   <verbatim line>              one per "E"
//   <cell column> x K            value columns of R values
//   <gap column> x (K + 1)       K with a tail column; a value column or
//                                "P\t<dir>\t<width>": spaces that pad cell
//                                column j ("<") or j - 1 (">") to the width
//   [<tail column>]              the text after the last cell
// A row is gap 0, cell 0, gap 1, ..., cell K-1, then gap K or the tail. Value
// columns and type strings: see value_column.h.
//
// Returned texts and runs are the caller's. Free functions without state: safe
// from any number of threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "codecs/value_column.h"

namespace hv::text_columnar {

inline constexpr std::string_view magic = "HVTC";

// Parses an HVTC type string ("T" table row, "E" verbatim line) declaring n
// lines; returns its runs, or nothing when it is not one.
[[nodiscard]] std::optional<TypeRuns> parse_line_map(std::string_view text, std::uint64_t n);

// Returns the text an HVTC wire stands for, or nothing when the wire is not
// one or would decode past the decode budget.
[[nodiscard]] std::optional<std::string> decode(std::string_view text);

}  // namespace hv::text_columnar
