// A floor under the cl100k_base token count of an offload stub whose
// content table may stand with its columns in any order: the offload rule
// can tell that a stub is too large before the columns are ranked, which
// takes counting every distinct cell of the block.
//
// Pure function: safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/tokens.h"

namespace hv::offload {

// Returns a count that cl100k_base gives `preview` + "\n" + `marker` at
// least, whatever the order of the cells within each line of the preview's
// table (the lines after its first), by the counts of `cl100k` (which must
// count cl100k_base tokens). Stops once the floor passes `stop_above`,
// returning a floor above it. Returns nothing for a table with a cell that
// is empty or begins or ends with other than a printable ASCII character,
// or a marker that begins so: cells are then not cut off from each other
// by the tabs and line feeds between them.
[[nodiscard]] std::optional<std::size_t> cl100k_stub_floor(std::string_view preview, std::string_view marker,
                                                           const TokenCounter& cl100k, std::size_t stop_above);

}  // namespace hv::offload
