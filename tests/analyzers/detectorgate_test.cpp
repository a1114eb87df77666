#include <gtest/gtest.h>

#include <string>

#include "analyzers/detectorgate.h"

using hv::detectorgate::detector_findings;

namespace {

TEST(DetectorGate, Vetoes) {
  const struct {
    std::string original, candidate;
    std::vector<std::string> messages;
  } cases[] = {
      {"a/b.rs:3:foo\ncount: 5", "a/b.rs:3:foo\ncount: 5", {}},
      {"a/b.rs:3:foo", "a/b.rs:3:bar", {"content at a/b.rs:3 differs from the original"}},
      {"count: 5", "count: 6", {"value of count changed"}},
      {"count: 5", "count: 5 other: 1", {}},
      {"no claims", "src/x.rs:9:y", {"src/x.rs:9 is claimed but absent from the original"}},
      // Dropped numbers, keyed numbers and paths need a later turn, which the
      // gate never has.
      {"timeout=5000 src/lib.rs port 8080 toolu_01abc", "", {}},
      // Every analyzer runs; Fabrication's findings come first.
      {"count: 5\na/b:1:x", "count: 6\na/b:1:y",
       {"content at a/b:1 differs from the original", "value of count changed"}},
  };
  for (const auto& c : cases) {
    const auto found = detector_findings(c.original, c.candidate);
    ASSERT_EQ(found.size(), c.messages.size()) << c.candidate;
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].message, c.messages[i]);
      EXPECT_EQ(found[i].trace_id, "gate");
      EXPECT_EQ(found[i].turn, 0u);
    }
  }
}

// Two rests for one key (two diagnostics on one line). The fault: only the
// original's last rest for a key supported a claim, so such a text vetoed
// itself; any rest the original gives the key supports it now, and a rest
// it does not give is still found.
TEST(DetectorGateRegression, TextWithTwoRestsForOneKeyVetoedItself) {
  const std::string text = "a.rs:3:5: error\na.rs:3:9: warning";
  EXPECT_TRUE(detector_findings(text, text).empty());
  const auto found = detector_findings(text, "a.rs:3:7: note");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].message, "content at a.rs:3 differs from the original");
  EXPECT_EQ(found[0].trace_id, "gate");
  EXPECT_EQ(found[0].turn, 0u);
}

TEST(DetectorGate, FindingFields) {
  const auto found = detector_findings("nothing", "src/x.rs:9:y");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].expected, "");
  EXPECT_EQ(found[0].actual, "src/x.rs:9:y");
  EXPECT_EQ(found[0].kind, 0);
  const auto drift = detector_findings("count: 5", "count: 6");
  ASSERT_EQ(drift.size(), 1u);
  EXPECT_EQ(drift[0].kind, 1);
  EXPECT_EQ(drift[0].expected, "count = 5");
  EXPECT_EQ(drift[0].actual, "count = 6");
}

}  // namespace
