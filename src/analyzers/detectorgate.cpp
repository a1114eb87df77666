#include "analyzers/detectorgate.h"

#include <string>
#include <utility>

#include "analyzers/detectors.h"

namespace hv::detectorgate {

std::vector<Finding> detector_findings(std::string_view original, std::string_view candidate) {
  // With a single turn nothing is ever referenced later, so only invented or
  // changed claims and changed keyed numbers can be found.
  Segment segment;
  segment.kind = 3;
  segment.name = "optimized";
  segment.content = std::string(candidate);
  segment.original = std::string(original);
  Turn turn;
  turn.ordinal = 0;
  turn.flag_a = false;
  turn.flag_b = true;
  turn.segments.push_back(std::move(segment));
  Trace trace;
  trace.id = "gate";
  trace.source = "optimizer";
  trace.flag_a = 1;
  trace.flag_b = 0;
  trace.turns.push_back(std::move(turn));

  std::vector<Finding> out;
  for (const auto& analyzer : analyzers::all()) {
    std::vector<Finding> found = analyzer->analyze(trace);
    out.insert(out.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  return out;
}

}  // namespace hv::detectorgate
