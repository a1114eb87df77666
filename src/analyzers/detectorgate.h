// The detector gate: runs every analyzer on one original text and one
// candidate text, so the engine and the content table can veto a candidate
// that invents a path:line claim or changes a keyed number.
//
// Findings are the caller's. Safe from any number of threads at once: each
// call builds its own trace and analyzers.
#pragma once

#include <string_view>
#include <vector>

#include "analyzers/core.h"

namespace hv::detectorgate {

// Returns the findings of every analyzer, in registry order, on a one-turn,
// one-segment trace whose content is the candidate and whose original is
// the original; empty means the candidate passes.
[[nodiscard]] std::vector<Finding> detector_findings(std::string_view original, std::string_view candidate);

}  // namespace hv::detectorgate
