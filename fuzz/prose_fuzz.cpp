// Prose selection and renderings on any bytes. The first two bytes pick the
// budget; the next eight pick shrink spans (two pairs of 16-bit offsets).
// Nothing may crash, and a selection must keep its own invariants.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "relevance/prose.h"

namespace {

// Reads a little-endian 16-bit value: bytes 0x34, 0x12 give 0x1234 = 4660, so a budget or offset
// lies between 0 and 65535.
std::size_t read16(const std::uint8_t* p) { return std::size_t{p[0]} | (std::size_t{p[1]} << 8); }

void check_selection(std::string_view text, std::size_t budget) {
  const auto sel = hv::prose::select(text, budget, hv::CoverageScorer());
  if (!sel) return;
  // Any selection returned must hold between 3 and 1000 sentences.
  if (sel->sentences.size() < 3 || sel->sentences.size() > 1000) std::abort();
  if (sel->chosen.empty() || sel->covered > sel->total || sel->total < 8) std::abort();
  for (std::size_t k = 0; k < sel->chosen.size(); ++k) {
    if (sel->chosen[k] >= sel->sentences.size()) std::abort();
    // Chosen indices must rise strictly, so a repeated index also aborts.
    if (k && sel->chosen[k] <= sel->chosen[k - 1]) std::abort();
  }
  for (const std::string_view s : sel->sentences) {
    // Each sentence must be a view into the input's own bytes, lying wholly inside them.
    if (s.data() < text.data() || s.data() + s.size() > text.data() + text.size()) std::abort();
    if (!hv::prose::is_prose(s)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An input shorter than the ten header bytes is all text, checked with budget 0.
  if (size < 10) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_selection(text, 0);
    (void)hv::prose::atoms(text);
    return 0;
  }
  const std::size_t budget = read16(data);
  const std::vector<hv::prose::Span> spans = {{read16(data + 2), read16(data + 4)},
                                              {read16(data + 6), read16(data + 8)}};
  // The text begins after the ten header bytes: two for the budget and eight for the spans.
  const std::string_view text(reinterpret_cast<const char*>(data + 10), size - 10);
  check_selection(text, budget);
  const auto digest = hv::prose::digest(text, budget);
  // A digest, when produced, must contain the key-terms line.
  if (digest && digest->find(" key terms\n") == std::string::npos) std::abort();
  (void)hv::prose::summary(text, budget, hv::CoverageScorer());
  const auto shrunk = hv::prose::shrink(text, spans);
  if (shrunk && !shrunk->starts_with("[prose shrunk: ~")) std::abort();
  (void)hv::prose::atoms(text);
  (void)hv::prose::is_prose(text);
  return 0;
}
