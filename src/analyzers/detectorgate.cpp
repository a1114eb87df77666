#include "analyzers/detectorgate.h"

#include "analyzers/detectors.h"

namespace hv::detectorgate {

std::vector<Finding> detector_findings(std::string_view original, std::string_view candidate) {
  // With a single turn nothing is ever referenced later, so only invented or
  // changed claims and changed keyed numbers can be found; both texts are
  // read where they are, without a copy into a segment.
  Turn turn;
  turn.ordinal = 0;
  turn.flag_a = false;
  turn.flag_b = true;
  Trace trace;
  trace.id = "gate";
  trace.source = "optimizer";
  trace.flag_a = 1;
  trace.flag_b = 0;
  return analyzers::detectors::last_turn_findings(trace, turn, candidate, original);
}

}  // namespace hv::detectorgate
