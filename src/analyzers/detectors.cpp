#include "analyzers/detectors.h"
#include "platform/seeded_hash.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <utility>

namespace hv {
namespace {

using analyzers::detectors::GroupedNumbers;
using analyzers::detectors::KeyedValues;
using analyzers::detectors::referenced_later;

constexpr std::uint8_t kFabrication = 0;
constexpr std::uint8_t kNumericDrift = 1;
constexpr std::uint8_t kArtifactLoss = 2;

// memmem's two-way search stays linear where a first-byte-then-compare search
// would go quadratic on long needles such as a path head spanning a line.
bool contains(std::string_view hay, std::string_view needle) {
  if (needle.empty()) return true;
  return ::memmem(hay.data(), hay.size(), needle.data(), needle.size()) != nullptr;
}

// Largest ordinal of a turn that holds a segment: only such a turn can
// reference anything. A loss can be reported only for a turn before it, so
// the analyzers skip the extraction and the searches that could only feed a
// loss report when no such turn follows the analysed one.
std::optional<std::uint64_t> last_referencing_ordinal(const Trace& trace) {
  std::optional<std::uint64_t> last;
  for (const Turn& t : trace.turns)
    if (!t.segments.empty() && (!last || t.ordinal > *last)) last = t.ordinal;
  return last;
}

bool may_reference_later(const std::optional<std::uint64_t>& last, std::uint64_t ordinal) {
  return last && *last > ordinal;
}

Finding finding(const Trace& trace, const Turn& turn, std::uint8_t kind, std::string expected, std::string actual,
                std::string message) {
  return Finding{trace.id, std::move(expected), std::move(actual), std::move(message), turn.ordinal, kind};
}

std::string keyed(std::string_view key, std::string_view value) {
  std::string s;
  s.reserve(key.size() + 3 + value.size());
  s.append(key).append(" = ").append(value);
  return s;
}

std::string claim_text(std::string_view key, std::string_view value) {
  std::string s;
  s.reserve(key.size() + 1 + value.size());
  s.append(key).append(":").append(value);
  return s;
}

struct ViewHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return static_cast<std::size_t>(seeded_hash::of(s)); }
};

// Fabrication's findings on one segment's content and original.
void fabrication(const Trace& trace, const Turn& turn, std::string_view content, std::string_view original,
                 std::vector<Finding>& out) {
  const std::vector<analyzers::extract::Claim> claims = analyzers::extract::grep_claims(content);
  if (claims.empty()) return;
  const std::vector<analyzers::extract::Claim> source = analyzers::extract::grep_claims(original);
  // Every rest the original gives a key supports it: grep -o and
  // compilers print several rests for one path:line, and a text must
  // never contradict itself. The last one is reported as expected.
  std::unordered_map<std::string_view, std::vector<std::string_view>, ViewHash, std::equal_to<>> supported;
  supported.reserve(source.size());
  for (const auto& c : source) supported[c.key].push_back(c.value);
  for (const auto& c : claims) {
    const auto it = supported.find(std::string_view(c.key));
    if (it == supported.end()) {
      out.push_back(finding(trace, turn, kFabrication, {}, claim_text(c.key, c.value),
                            c.key + " is claimed but absent from the original"));
    } else if (std::find(it->second.begin(), it->second.end(), c.value) == it->second.end()) {
      out.push_back(finding(trace, turn, kFabrication, claim_text(c.key, it->second.back()),
                            claim_text(c.key, c.value), "content at " + c.key + " differs from the original"));
    }
  }
}

// NumericDrift's findings on one segment's content and original; `later`
// tells whether a later turn may reference what the content dropped.
void numeric_drift(const Trace& trace, const Turn& turn, bool later, std::string_view content,
                   std::string_view original, std::vector<Finding>& out) {
  const GroupedNumbers before = analyzers::detectors::grouped(analyzers::extract::keyed_numbers(original));
  const GroupedNumbers after = analyzers::detectors::grouped(analyzers::extract::keyed_numbers(content));

  // A key given two or more values in the original is ambiguous and
  // never reported; neither is a key the content gives several values.
  for (const KeyedValues& o : before.groups()) {
    if (o.values.size() != 1) continue;
    const std::string& value = o.values.front();
    if (const KeyedValues* r = after.find(o.key)) {
      if (r->values.size() == 1 && r->values.front() != value)
        out.push_back(finding(trace, turn, kNumericDrift, keyed(o.key, value), keyed(o.key, r->values.front()),
                              "value of " + o.key + " changed"));
    } else if (later && !contains(content, value) && referenced_later(trace, turn.ordinal, value)) {
      out.push_back(finding(trace, turn, kNumericDrift, keyed(o.key, value), {},
                            keyed(o.key, value) + " was dropped and " + value + " is referenced later"));
    }
  }

  if (!later) return;
  for (std::string& n : analyzers::extract::numbers_capped(original, analyzers::extract::limit)) {
    if (contains(content, n) || !referenced_later(trace, turn.ordinal, n)) continue;
    // A number that ends the expected text of an earlier finding for this
    // turn (as 5000 ends "timeout = 5000") is not reported again.
    bool reported = false;
    for (const Finding& f : out) {
      if (f.turn == turn.ordinal && std::string_view(f.expected).ends_with(n)) {
        reported = true;
        break;
      }
    }
    if (reported) continue;
    std::string message = n + " was dropped and is referenced later";
    out.push_back(finding(trace, turn, kNumericDrift, std::move(n), {}, std::move(message)));
  }
}

}  // namespace

std::vector<Finding> Fabrication::analyze(const Trace& trace) const {
  std::vector<Finding> out;
  for (const Turn& turn : trace.turns)
    for (const Segment& seg : turn.segments)
      if (seg.original) fabrication(trace, turn, seg.content, *seg.original, out);
  return out;
}

std::vector<Finding> NumericDrift::analyze(const Trace& trace) const {
  std::vector<Finding> out;
  const std::optional<std::uint64_t> last = last_referencing_ordinal(trace);
  for (const Turn& turn : trace.turns) {
    const bool later = may_reference_later(last, turn.ordinal);
    for (const Segment& seg : turn.segments)
      if (seg.original) numeric_drift(trace, turn, later, seg.content, *seg.original, out);
  }
  return out;
}

std::vector<Finding> ArtifactLoss::analyze(const Trace& trace) const {
  std::vector<Finding> out;
  const std::optional<std::uint64_t> last = last_referencing_ordinal(trace);
  for (const Turn& turn : trace.turns) {
    if (!may_reference_later(last, turn.ordinal)) continue;
    for (const Segment& seg : turn.segments) {
      if (!seg.original) continue;
      for (std::string& a : analyzers::extract::artifacts_capped(*seg.original, analyzers::extract::limit)) {
        if (contains(seg.content, a) || !referenced_later(trace, turn.ordinal, a)) continue;
        std::string message = a + " was dropped and is referenced later";
        out.push_back(finding(trace, turn, kArtifactLoss, std::move(a), {}, std::move(message)));
      }
    }
  }
  return out;
}

namespace analyzers {

std::vector<std::unique_ptr<Analyzer>> all() {
  std::vector<std::unique_ptr<Analyzer>> registry;
  registry.reserve(3);
  registry.push_back(std::make_unique<Fabrication>());
  registry.push_back(std::make_unique<NumericDrift>());
  registry.push_back(std::make_unique<ArtifactLoss>());
  return registry;
}

namespace detectors {

std::vector<Finding> last_turn_findings(const Trace& trace, const Turn& turn, std::string_view content,
                                        std::string_view original) {
  std::vector<Finding> out;
  fabrication(trace, turn, content, original, out);
  std::vector<Finding> drift;
  numeric_drift(trace, turn, false, content, original, drift);
  out.insert(out.end(), std::make_move_iterator(drift.begin()), std::make_move_iterator(drift.end()));
  // ArtifactLoss reports only what a later turn references.
  return out;
}

const KeyedValues* GroupedNumbers::find(std::string_view key) const {
  const auto it = index_.find(key);
  return it == index_.end() ? nullptr : &groups_[it->second];
}

GroupedNumbers grouped(std::vector<extract::KeyedNumber> pairs) {
  GroupedNumbers g;
  g.index_.reserve(pairs.size());
  for (extract::KeyedNumber& p : pairs) {
    const auto [it, fresh] = g.index_.try_emplace(p.key, g.groups_.size());
    if (fresh) g.groups_.push_back(KeyedValues{std::move(p.key), {}});
    g.groups_[it->second].values.push_back(std::move(p.value));
  }
  return g;
}

bool referenced_later(const Trace& trace, std::uint64_t ordinal, std::string_view needle) {
  for (const Turn& t : trace.turns) {
    if (t.ordinal <= ordinal) continue;
    for (const Segment& s : t.segments)
      if (contains(s.content, needle)) return true;
  }
  return false;
}

}  // namespace detectors
}  // namespace analyzers
}  // namespace hv
