// The analyzers: stateless checks that compare each segment's content with
// its original and report what the content invented (Fabrication), changed
// or lost (NumericDrift, ArtifactLoss). The detector gate runs all of them.
//
// Findings and registries are the caller's. Analyzers hold no state: any
// number of threads may run one at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analyzers/core.h"
#include "analyzers/extract.h"
#include "platform/seeded_hash.h"

namespace hv {

// One check over a trace.
class Analyzer {
 public:
  virtual ~Analyzer() = default;
  // Returns the analyzer's id ("fabrication", "numeric-drift", "artifact-loss").
  virtual std::string_view id() const = 0;
  // Returns the findings over every segment of the trace that has an
  // original, in turn order, then segment order.
  virtual std::vector<Finding> analyze(const Trace& trace) const = 0;
};

// Reports path:line claims of the content that the original lacks or gives
// another rest.
class Fabrication final : public Analyzer {
 public:
  std::string_view id() const override { return "fabrication"; }
  std::vector<Finding> analyze(const Trace& trace) const override;
};

// Reports keyed numbers whose value changed, and keyed numbers and numbers
// that vanished while a later turn mentions them.
class NumericDrift final : public Analyzer {
 public:
  std::string_view id() const override { return "numeric-drift"; }
  std::vector<Finding> analyze(const Trace& trace) const override;
};

// Reports paths and identifiers that vanished while a later turn mentions
// them.
class ArtifactLoss final : public Analyzer {
 public:
  std::string_view id() const override { return "artifact-loss"; }
  std::vector<Finding> analyze(const Trace& trace) const override;
};

namespace analyzers {

// Returns a fresh registry: Fabrication, NumericDrift, ArtifactLoss, in that
// order (the order gives each analyzer's Finding::kind).
[[nodiscard]] std::vector<std::unique_ptr<Analyzer>> all();

namespace detectors {

// The number texts written after one key, in text order.
struct KeyedValues {
  std::string key;
  std::vector<std::string> values;
};

// Keyed numbers grouped by key. Keys are kept in order of first appearance,
// which makes the order of NumericDrift's keyed findings reproducible.
class GroupedNumbers {
 public:
  // Returns the group of key, or null when the key never appeared.
  const KeyedValues* find(std::string_view key) const;
  // Returns the groups in order of first appearance.
  const std::vector<KeyedValues>& groups() const noexcept { return groups_; }

 private:
  friend GroupedNumbers grouped(std::vector<extract::KeyedNumber> pairs);
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return static_cast<std::size_t>(seeded_hash::of(s)); }
  };
  std::vector<KeyedValues> groups_;
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> index_;
};

// Returns the values of the pairs grouped by key, each list in pair order.
[[nodiscard]] GroupedNumbers grouped(std::vector<extract::KeyedNumber> pairs);

// Returns what the registry's analyzers, in registry order, find in one
// segment of `turn` with this content and original when no later turn of
// the trace holds a segment: what analyze() reports for such a segment, read
// in place without a copy of either text.
[[nodiscard]] std::vector<Finding> last_turn_findings(const Trace& trace, const Turn& turn, std::string_view content,
                                                      std::string_view original);

// Returns true when a segment of a turn whose ordinal is greater than
// ordinal has content that contains needle (byte-exact; the empty needle is
// in every content).
[[nodiscard]] bool referenced_later(const Trace& trace, std::uint64_t ordinal, std::string_view needle);

}  // namespace detectors
}  // namespace analyzers
}  // namespace hv
