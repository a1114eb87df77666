/*
 * Builds small traces with the helpers seg, turn and trace, runs each analyzer's analyze on them,
 * and checks every finding field by field through expect_findings. Each analyzer's finding kind is
 * pinned here: 0 for Fabrication, 1 for NumericDrift and 2 for ArtifactLoss. Several tests build a
 * trace whose first turn has an original and whose later turns carry only content. Those later
 * turns exist to test the "referenced later" rule, which compares turn ordinals rather than
 * positions in the list. The last two tests check the detector helpers referenced_later and
 * grouped directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyzers/detectors.h"

using namespace hv;
using analyzers::detectors::referenced_later;

namespace {

// Every segment gets kind 3. Leaving original as nullopt gives the content-only segments that the
// analyzers pass over, as SegmentsWithoutOriginalAreNotExamined shows; such segments serve only as
// text a later turn can mention.
Segment seg(std::string content, std::optional<std::string> original = std::nullopt) {
  Segment s;
  s.kind = 3;
  s.content = std::move(content);
  s.original = std::move(original);
  return s;
}

// The ordinal, not the turn's place in the vector, decides what counts as later;
// DroppedValueNeedsALaterReference and ReferencedLater both list turns out of order.
Turn turn(std::uint64_t ordinal, std::vector<Segment> segments) {
  Turn t;
  t.ordinal = ordinal;
  t.segments = std::move(segments);
  return t;
}

// The id is fixed to "t1", and expect_findings requires every finding to carry it as trace_id.
Trace trace(std::vector<Turn> turns) {
  Trace t;
  t.id = "t1";
  t.turns = std::move(turns);
  return t;
}

// A one-turn trace: nothing can be referenced later.
Trace pair(std::string original, std::string content) {
  std::vector<Segment> s;
  s.push_back(seg(std::move(content), std::move(original)));
  std::vector<Turn> t;
  t.push_back(turn(0, std::move(s)));
  return trace(std::move(t));
}

// turn defaults to 0, the ordinal of the analysed turn in pair and dropped_timeout; tests whose
// analysed turn has another ordinal (3 or 5) give it explicitly.
struct Expect {
  std::string expected, actual, message;
  std::uint64_t turn = 0;
};

// The size is asserted first, so the loop never indexes past got; kind is shared by all findings
// of one call, and label names the failing case.
void expect_findings(const std::vector<Finding>& got, const std::vector<Expect>& want, std::uint8_t kind,
                     const std::string& label) {
  ASSERT_EQ(got.size(), want.size()) << label;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].expected, want[i].expected) << label;
    EXPECT_EQ(got[i].actual, want[i].actual) << label;
    EXPECT_EQ(got[i].message, want[i].message) << label;
    EXPECT_EQ(got[i].turn, want[i].turn) << label;
    EXPECT_EQ(got[i].kind, kind) << label;
    EXPECT_EQ(got[i].trace_id, "t1") << label;
  }
}

// Findings from all() come out in this order, so callers that merge them see Fabrication's first.
TEST(Analyzers, RegistryOrder) {
  const auto all = analyzers::all();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]->id(), "fabrication");
  EXPECT_EQ(all[1]->id(), "numeric-drift");
  EXPECT_EQ(all[2]->id(), "artifact-loss");
}

// A claim is a "path:line" key with its rest; a key missing from the original gives an empty
// expected, and a rest the original never gives reports the original's last rest for that key.
TEST(Fabrication, Claims) {
  const struct {
    std::string original, content;
    std::vector<Expect> findings;
  } cases[] = {
      {"a.rs:1:y", "a.rs:1:x", {{"a.rs:1:y", "a.rs:1:x", "content at a.rs:1 differs from the original"}}},
      {"b.rs:1:x", "a.rs:1:x", {{"", "a.rs:1:x", "a.rs:1 is claimed but absent from the original"}}},
      {"a.rs:1:x", "a.rs:1:x", {}},
      // Any rest the original gives a key supports it; the last one is
      // reported as expected.
      {"a.rs:1:y\na.rs:1:x", "a.rs:1:x", {}},
      {"a.rs:1:x\na.rs:1:y", "a.rs:1:x", {}},
      {"a.rs:1:x\na.rs:1:y", "a.rs:1:z", {{"a.rs:1:y", "a.rs:1:z", "content at a.rs:1 differs from the original"}}},
      // Rests are compared after trimming; a repeated content claim is
      // examined each time.
      {"a.rs:1:  x\u00a0", "a.rs:1:x", {}},
      {"", "a/b:2:z\na/b:2:z",
       {{"", "a/b:2:z", "a/b:2 is claimed but absent from the original"},
        {"", "a/b:2:z", "a/b:2 is claimed but absent from the original"}}},
      {"a.rs:1:x", "no claims here", {}},
  };
  // The content serves as the label because it is what differs between cases.
  for (const auto& c : cases)
    expect_findings(Fabrication().analyze(pair(c.original, c.content)), c.findings, 0, c.content);
}

// Values are compared as text, so 1.0 against 1.00 drifts; a key that appears twice in either the
// original or the content is not reported, even when both content values agree.
TEST(NumericDrift, ChangedValues) {
  const struct {
    std::string original, content;
    std::vector<Expect> findings;
  } cases[] = {
      {"retries: 3", "retries: 4", {{"retries = 3", "retries = 4", "value of retries changed"}}},
      {"retries: 3", "retries: 3", {}},
      {"retries: 3, retries: 3", "retries: 4", {}},
      {"retries: 3", "retries: 4, retries: 5", {}},
      {"retries: 3", "retries: 4, retries: 4", {}},
      {"v=1.0", "v=1.00", {{"v = 1.0", "v = 1.00", "value of v changed"}}},
      // Keys are reported in order of their first appearance in the original.
      {"b=1 a=2 c=5", "a=3 c=5 b=4",
       {{"b = 1", "b = 4", "value of b changed"}, {"a = 2", "a = 3", "value of a changed"}}},
  };
  for (const auto& c : cases)
    expect_findings(NumericDrift().analyze(pair(c.original, c.content)), c.findings, 1, c.original);
}

// Original "timeout=5000"; the content drops it; turn 0 is analysed and the
// other turns say what they say.
Trace dropped_timeout(std::vector<std::pair<std::uint64_t, std::string>> others) {
  std::vector<Turn> turns;
  std::vector<Segment> s;
  s.push_back(seg("nothing left", "timeout=5000"));
  turns.push_back(turn(0, std::move(s)));
  for (auto& [ordinal, text] : others) {
    std::vector<Segment> o;
    o.push_back(seg(text));
    turns.push_back(turn(ordinal, std::move(o)));
  }
  return trace(std::move(turns));
}

// The 5000 in turn 1 makes the drop count; no later turn, a later turn without 5000, or a turn
// with the same ordinal 0 gives nothing.
TEST(NumericDrift, DroppedValueNeedsALaterReference) {
  // The number 5000 is not reported again: the keyed finding's expected text
  // ends with it.
  expect_findings(NumericDrift().analyze(dropped_timeout({{1, "why 5000?"}})),
                  {{"timeout = 5000", "", "timeout = 5000 was dropped and 5000 is referenced later"}}, 1, "later");
  EXPECT_TRUE(NumericDrift().analyze(dropped_timeout({})).empty());
  EXPECT_TRUE(NumericDrift().analyze(dropped_timeout({{1, "why?"}})).empty());
  EXPECT_TRUE(NumericDrift().analyze(dropped_timeout({{0, "why 5000?"}})).empty());
  // Later means a greater ordinal, wherever the turn stands in the list.
  Trace t = dropped_timeout({{7, "why 5000?"}});
  // With ordinal 9 the turn holding 5000 (ordinal 7) is earlier, so nothing is found; with 6 it is
  // later, so there is one finding.
  t.turns[0].ordinal = 9;
  EXPECT_TRUE(NumericDrift().analyze(t).empty());
  t.turns[0].ordinal = 6;
  EXPECT_EQ(NumericDrift().analyze(t).size(), 1u);
}

// 12 survives in the content and is not reported; 1234 and 8080 are both dropped and both
// mentioned in turn 4, and each finding carries turn 3, the ordinal of the turn that dropped them.
TEST(NumericDrift, DroppedNumbers) {
  std::vector<Turn> turns;
  std::vector<Segment> s;
  s.push_back(seg("build done in 12s", "build 1234 done in 12s, port 8080"));
  turns.push_back(turn(3, std::move(s)));
  std::vector<Segment> later;
  later.push_back(seg("what is 1234 and 8080?"));
  turns.push_back(turn(4, std::move(later)));
  expect_findings(NumericDrift().analyze(trace(std::move(turns))),
                  {{"1234", "", "1234 was dropped and is referenced later", 3},
                   {"8080", "", "8080 was dropped and is referenced later", 3}},
                  1, "numbers");
}

TEST(NumericDrift, SuppressionSpansSegmentsOfTheTurn) {
  // The second segment's 5000 ends the first segment's keyed finding for the
  // same turn; its 6000 does not.
  std::vector<Turn> turns;
  std::vector<Segment> s;
  s.push_back(seg("", "timeout=5000"));
  s.push_back(seg("", "ports 5000 6000"));
  turns.push_back(turn(0, std::move(s)));
  std::vector<Segment> later;
  later.push_back(seg("5000 6000"));
  turns.push_back(turn(1, std::move(later)));
  // The keyed finding comes before the plain-number finding for the same turn.
  expect_findings(NumericDrift().analyze(trace(std::move(turns))),
                  {{"timeout = 5000", "", "timeout = 5000 was dropped and 5000 is referenced later"},
                   {"6000", "", "6000 was dropped and is referenced later"}},
                  1, "segments");
}

// src/main.rs is dropped too, but no later turn names it, so only src/lib.rs is reported; with
// "open it" neither path is referenced.
TEST(ArtifactLoss, DroppedPathReferencedLater) {
  auto build = [](std::string later_text) {
    std::vector<Turn> turns;
    std::vector<Segment> s;
    s.push_back(seg("edited one file", "edited src/lib.rs and src/main.rs"));
    turns.push_back(turn(5, std::move(s)));
    std::vector<Segment> later;
    later.push_back(seg(std::move(later_text)));
    turns.push_back(turn(9, std::move(later)));
    return trace(std::move(turns));
  };
  expect_findings(ArtifactLoss().analyze(build("open src/lib.rs")),
                  {{"src/lib.rs", "", "src/lib.rs was dropped and is referenced later", 5}}, 2, "later");
  EXPECT_TRUE(ArtifactLoss().analyze(build("open it")).empty());
}

TEST(Analyzers, SegmentsWithoutOriginalAreNotExamined) {
  // Every segment's content would be reported if it had an original.
  std::vector<Turn> turns;
  std::vector<Segment> s;
  s.push_back(seg("src/x.rs:9:y count: 6"));
  turns.push_back(turn(0, std::move(s)));
  std::vector<Segment> later;
  later.push_back(seg("src/x.rs 5000"));
  turns.push_back(turn(1, std::move(later)));
  const Trace t = trace(std::move(turns));
  // Every analyzer in the registry runs on the same trace, and its id labels any failure.
  for (const auto& a : analyzers::all()) EXPECT_TRUE(a->analyze(t).empty()) << a->id();
}

TEST(Analyzers, IdenticalContentYieldsNothing) {
  const std::string text = "src/a.rs:3:fn main\nretries: 3 port 8080 toolu_01abc src/b.rs";
  std::vector<Turn> turns;
  std::vector<Segment> s;
  s.push_back(seg(text, text));
  turns.push_back(turn(0, std::move(s)));
  std::vector<Segment> later;
  later.push_back(seg(text));
  turns.push_back(turn(1, std::move(later)));
  const Trace t = trace(std::move(turns));
  for (const auto& a : analyzers::all()) EXPECT_TRUE(a->analyze(t).empty()) << a->id();
}

// The ordinal-2 turn comes first in the list and has no segments, so only the ordinal-1 turn's
// content "Port 80" can match. An empty needle matches any segment of a later turn, but a later
// turn with no segment does not match it.
TEST(Detectors, ReferencedLater) {
  std::vector<Turn> turns;
  turns.push_back(turn(2, {}));
  std::vector<Segment> s;
  s.push_back(seg("Port 80", "ignored"));
  turns.push_back(turn(1, std::move(s)));
  const Trace t = trace(std::move(turns));
  EXPECT_TRUE(referenced_later(t, 0, "Port"));
  EXPECT_FALSE(referenced_later(t, 0, "port"));  // case-sensitive
  EXPECT_FALSE(referenced_later(t, 1, "Port"));  // equal ordinal is not later
  EXPECT_TRUE(referenced_later(t, 0, ""));
  EXPECT_FALSE(referenced_later(t, 1, ""));  // the later turn has no segment
  EXPECT_FALSE(referenced_later(trace({}), 0, ""));
}

// Keys keep their order of first appearance and values keep input order, so "b" collects 1 and 3
// ahead of "a"; find returns null for an absent key.
TEST(Detectors, Grouped) {
  const auto g = analyzers::detectors::grouped({{"b", "1"}, {"a", "2"}, {"b", "3"}});
  ASSERT_EQ(g.groups().size(), 2u);
  EXPECT_EQ(g.groups()[0].key, "b");
  EXPECT_EQ(g.groups()[0].values, (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(g.groups()[1].key, "a");
  ASSERT_NE(g.find("a"), nullptr);
  EXPECT_EQ(g.find("a")->values, (std::vector<std::string>{"2"}));
  EXPECT_EQ(g.find("c"), nullptr);
}

}  // namespace
