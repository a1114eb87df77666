// HVKV: key=value text (configuration dumps, env listings) with keys and
// values stored as two value columns and other lines carried whole. The
// library only reads it.
//
//   HVKV\t<N>\t<K>        output lines, key-value lines
//   <type string>         "K" key-value line, "V" verbatim line
//   <verbatim line>       one per "V"
//   <key column>          K values
//   <value column>        K values
// A "K" line is key "=" value. Value columns and type strings: see
// value_column.h.
//
// Returned texts and runs are the caller's. Free functions without state: safe
// from any number of threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "codecs/value_column.h"

namespace hv::kv {

inline constexpr std::string_view magic = "HVKV";

// Parses an HVKV type string declaring n lines; returns its runs, or nothing
// when it is not one.
[[nodiscard]] std::optional<text_columnar::TypeRuns> decode_types(std::string_view text, std::uint64_t n);

// Returns the text an HVKV wire stands for, or nothing when the wire is not
// one or would decode past the decode budget.
[[nodiscard]] std::optional<std::string> decode(std::string_view text);

}  // namespace hv::kv
