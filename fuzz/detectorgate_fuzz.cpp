// The extractors, the detector gate and the content table on any bytes: no
// crash, caps held, a text vetoes itself only through a claim key whose
// earlier rest differs from its last one, and the gate, which reads both
// texts in place, finds what the analyzers find in a one-turn trace holding
// copies of them.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analyzers/detectorgate.h"
#include "analyzers/detectors.h"
#include "analyzers/extract.h"
#include "offload/content_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace extract = hv::analyzers::extract;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Original and candidate are the two halves around the first NUL byte, or
  // the whole input twice.
  const std::size_t cut = text.find('\0');
  const std::string_view original = cut == std::string_view::npos ? text : text.substr(0, cut);
  const std::string_view candidate = cut == std::string_view::npos ? text : text.substr(cut + 1);

  if (extract::grep_claims(text).size() > extract::limit) std::abort();
  if (extract::keyed_numbers(text).size() > extract::limit) std::abort();
  if (extract::numbers_capped(text, 3).size() > 3) std::abort();
  if (extract::artifacts_capped(text, 3).size() > 3) std::abort();
  for (const auto& f : hv::detectorgate::detector_findings(original, candidate))
    if (f.trace_id != "gate" || f.turn != 0 || f.kind > 1) std::abort();
  hv::Segment segment;
  segment.kind = 3;
  segment.content = std::string(candidate);
  segment.original = std::string(original);
  hv::Turn turn;
  turn.segments.push_back(std::move(segment));
  hv::Trace trace;
  trace.id = "gate";
  trace.turns.push_back(std::move(turn));
  std::vector<hv::Finding> traced;
  for (const auto& analyzer : hv::analyzers::all()) {
    std::vector<hv::Finding> found = analyzer->analyze(trace);
    traced.insert(traced.end(), found.begin(), found.end());
  }
  if (traced != hv::detectorgate::detector_findings(original, candidate)) std::abort();
  for (const auto& f : hv::detectorgate::detector_findings(original, original))
    if (f.kind != 0 || f.expected.empty()) std::abort();
  (void)hv::offload::content_table(text);
  (void)hv::offload::covers_content(text);
  return 0;
}
