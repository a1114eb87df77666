// HVREC: text made of records of k lines each, stored with line i of every
// record in value column i so that lines of one role sit together. The
// library only reads it.
//
//   HVREC\t<n>\t<k>       output lines, lines per record (k > 0)
//   <value column> x k    column i: n div k values, one more when i < n mod k
// Output line j is value j div k of column j mod k. Value columns: see
// value_column.h.
//
// Decoded texts are the caller's. Free functions without state: safe from any
// number of threads at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hv::recordcol {

inline constexpr std::string_view magic = "HVREC";

// Returns the text an HVREC wire stands for, or nothing when the wire is not
// one or would decode past the decode budget.
[[nodiscard]] std::optional<std::string> decode(std::string_view text);

}  // namespace hv::recordcol
