#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "relevance/prose.h"

using namespace hv;

namespace {

// Three prose sentences. Key terms: P0 {Alpha engines compress before
// sending}, P1 {Bravo stores offloaded behind markers}, P2 {Charlie readers
// resolve markers whenever detail}: 15 distinct, "markers" shared.
constexpr std::string_view p0 = "Alpha engines compress every block before sending it.";
constexpr std::string_view p1 = "Bravo stores keep offloaded text behind short markers.";
constexpr std::string_view p2 = "Charlie readers resolve those markers whenever they need detail.";

std::string three() { return std::string(p0) + " " + std::string(p1) + "\n" + std::string(p2); }

// Offers the sentences in a fixed order.
class FixedScorer final : public ProseScorer {
 public:
  explicit FixedScorer(std::vector<std::size_t> order) : order_(std::move(order)) {}
  std::vector<std::size_t> rank(std::span<const std::string_view>) const override { return order_; }

 private:
  std::vector<std::size_t> order_;
};

TEST(ProseAtoms, KeepsLongDigitOrCapitalisedWords) {
  const struct {
    std::string_view sentence;
    prose::Terms terms;
  } cases[] = {
      {"(Hello),", {"Hello"}},
      {"the don't abcde Ab", {}},
      {"v2 (42) x1y", {"42", "v2", "x1y"}},
      {"example abcdef", {"abcdef", "example"}},
      {"Hello hello Hello", {"Hello"}},
      {"Abc state-of-the-art", {"Abc", "state-of-the-art"}},
      {"--- ... *** ( )", {}},
      {"\xFF" "abcdef\xFF \xE2\x80", {"abcdef"}},
      // U+3000 and U+00A0 separate words; U+2026 is stripped like any
      // punctuation.
      {"alphabet\xE3\x80\x80" "betagamma\xC2\xA0" "Zed\xE2\x80\xA6", {"Zed", "alphabet", "betagamma"}},
  };
  for (const auto& c : cases) EXPECT_EQ(prose::atoms(c.sentence), c.terms) << c.sentence;
}

// Needs the Unicode Alphabetic and Uppercase tables beyond ASCII.
TEST(ProseAtoms, NonAsciiLettersAndCapitals) {
  EXPECT_EQ(prose::atoms("(Straße), «Ärger» Éva éva"),
            (prose::Terms{"Straße", "Ärger", "Éva"}));
  // Five bytes but four characters: kept only for its capital.
  EXPECT_EQ(prose::atoms("Ölen ölen"), (prose::Terms{"Ölen"}));
}

TEST(ProseIsProse, Rules) {
  const struct {
    std::string_view sentence;
    bool prose;
  } cases[] = {
      {"", false},
      {"Alpha engines compress every block before sending it", false},
      {"Seven words only are in this one.", false},
      {"Eight words are here, so this one passes?", true},
      {"Eight words are here, so this one passes!", true},
      // 15 letters and blanks against 20 bytes: exactly three quarters.
      {"a b c d e f g h1234.", true},
      {"a b c d e f g h12345.", false},
      {"Values 1234 5678 9012 3456 7890 1234 5678 are.", false},
      // A no-break space separates the last two words.
      {"alpha beta gamma delta epsilon zeta eta\xC2\xA0theta.", true},
      {"alpha beta gamma delta epsilon zeta eta\xE2\x80\x8Btheta.", false},
      // Characters against bytes: Cyrillic letters take two bytes each.
      {"Это очень длинное предложение написано на русском языке.", false},
      {"\xFF\xFE\xFD\xFC\xFB\xFA\xF9\xF8.", false},
  };
  for (const auto& c : cases) EXPECT_EQ(prose::is_prose(c.sentence), c.prose) << c.sentence;
}

// Needs the Unicode Alphabetic table beyond ASCII.
TEST(ProseIsProse, AccentedLettersCount) {
  EXPECT_TRUE(prose::is_prose("Ça été très agréable pour élèves âgés à côté."));
}

TEST(CoverageScorer, GreedyByNewTermsThenIndexOrder) {
  const std::vector<std::string_view> sentences = {
      "Ann Bob", "Ann Bob Cid Dan", "Eve Fay Gus Hal", "Ann", "Ivy", "none here",
  };
  // 1 and 2 tie at four terms: the lower index wins. Then 2, then 4 adds
  // "Ivy"; 0, 3 and 5 add nothing and follow in index order.
  EXPECT_EQ(CoverageScorer().rank(sentences), (std::vector<std::size_t>{1, 2, 4, 0, 3, 5}));
  EXPECT_TRUE(CoverageScorer().rank({}).empty());
  const std::vector<std::string_view> none = {"a b", "c d"};
  EXPECT_EQ(CoverageScorer().rank(none), (std::vector<std::size_t>{0, 1}));
}

TEST(ProseSelect, BudgetWalk) {
  const std::string text = three();
  const std::size_t b0 = p0.size() + 1, b2 = p2.size() + 1;
  const struct {
    std::size_t budget;
    std::vector<std::size_t> chosen;
    std::size_t covered;
  } cases[] = {
      {0, {2}, 6},                // coverage order is 2, 0, 1; the first is always taken
      {b2 + b0 - 1, {2}, 6},
      {b2 + b0, {0, 2}, 11},
      {10000, {0, 1, 2}, 15},
  };
  for (const auto& c : cases) {
    const auto sel = prose::select(text, c.budget, CoverageScorer());
    ASSERT_TRUE(sel) << c.budget;
    EXPECT_EQ(sel->sentences, (std::vector<std::string_view>{p0, p1, p2}));
    EXPECT_EQ(sel->chosen, c.chosen) << c.budget;
    EXPECT_EQ(sel->covered, c.covered) << c.budget;
    EXPECT_EQ(sel->total, 15u);
  }
}

TEST(ProseSelect, SentenceThatDoesNotFitEndsTheWalk) {
  // P2 does not fit after P0; the shorter P1 would, but is never tried.
  const std::size_t budget = p0.size() + 1 + p1.size() + 1;
  const auto sel = prose::select(three(), budget, FixedScorer({0, 2, 1}));
  ASSERT_TRUE(sel);
  EXPECT_EQ(sel->chosen, (std::vector<std::size_t>{0}));
  EXPECT_EQ(sel->covered, 5u);
  EXPECT_FALSE(prose::select(three(), 0, FixedScorer({})));
}

TEST(ProseSelect, SplitsAfterEveryTerminatorAndTrims) {
  // A decimal point ends a sentence, "!" and "?" alone are sentences, U+3000
  // is trimmed, and U+2028 and U+3002 do not end a sentence.
  const std::string text = std::string("  ") + std::string(p0) + "  \r\n\n" +
                           "Release 3.14 shipped with many careful improvements for every user!?" +
                           "\xE3\x80\x80" + std::string(p2) + "\n" +
                           "Delta notes\xE2\x80\xA8span two lines\xE3\x80\x82 yet stay one sentence." +
                           " trailing words without an end";
  const auto sel = prose::select(text, 10000, CoverageScorer());
  ASSERT_TRUE(sel);
  EXPECT_EQ(sel->sentences,
            (std::vector<std::string_view>{p0, "14 shipped with many careful improvements for every user!", p2,
                                           "Delta notes\xE2\x80\xA8span two lines\xE3\x80\x82 yet stay one sentence."}));
}

TEST(ProseSelect, Refusals) {
  std::string table;
  for (int i = 0; i < 40; ++i) table += "| " + std::to_string(i) + " | value " + std::to_string(i * 7) + " |\n";
  const std::string few_terms = "The cat sat on the mat and then it slept. The dog sat on the rug and then it slept. "
                                "The cow sat on the hay and then it slept.";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"two prose sentences", std::string(p0) + " " + std::string(p2)},
      {"log without final punctuation",
       "2024-05-01 server started on port 8080 with four workers\n"
       "2024-05-01 worker one accepted a connection from the proxy\n"
       "2024-05-01 worker two accepted a connection from the proxy\n"},
      {"prose under half the bytes", three() + "\n" + table},
      {"fewer than 8 key terms", few_terms},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(prose::select(c.text, 10000, CoverageScorer())) << c.name;
    EXPECT_FALSE(prose::digest(c.text, 10000)) << c.name;
  }
}

TEST(ProseSelect, JudgesOnlyTheFirstThousandSentencesAgainstTheWholeLength) {
  std::string head;
  std::size_t prose_bytes = 0;
  for (int i = 0; i < 1000; ++i) {
    const std::string_view s = i % 3 == 0 ? p0 : i % 3 == 1 ? p1 : p2;
    head += s;
    head += ' ';
    prose_bytes += s.size();
  }
  // Prose after the first 1000 sentences is not looked at.
  const auto sel = prose::select(head + three(), 0, CoverageScorer());
  ASSERT_TRUE(sel);
  EXPECT_EQ(sel->sentences.size(), 1000u);
  EXPECT_EQ(sel->chosen, (std::vector<std::size_t>{2}));

  // An unread tail still counts in the half-of-the-text rule.
  EXPECT_TRUE(prose::select(head + std::string(2 * prose_bytes - head.size(), 'x'), 0, CoverageScorer()));
  EXPECT_FALSE(prose::select(head + std::string(2 * prose_bytes - head.size() + 1, 'x'), 0, CoverageScorer()));
}

TEST(ProseDigest, HeaderCountsProseSentencesThenChosenLines) {
  // Non-prose lines around the prose do not count as sentences.
  const std::string text = "Notes\n" + three() + "\nok";
  EXPECT_EQ(prose::digest(text, 0), "3 sentences, 1 shown covering 6 of 15 key terms\n" + std::string(p2));
  EXPECT_EQ(prose::digest(text, 10000), "3 sentences, 3 shown covering 15 of 15 key terms\n" + std::string(p0) + "\n" +
                                            std::string(p1) + "\n" + std::string(p2));
}

TEST(ProseSummary, KeptDroppedAndPercentage) {
  EXPECT_EQ(prose::summary(three(), 0, CoverageScorer()),
            "[prose summary: 1 of 3 sentences kept, ~40% of key terms; 2 dropped, call resolve for the full "
            "text]\n" +
                std::string(p2));
  EXPECT_EQ(prose::summary(three(), p2.size() + 1 + p0.size() + 1, CoverageScorer()),
            "[prose summary: 2 of 3 sentences kept, ~73% of key terms; 1 dropped, call resolve for the full "
            "text]\n" +
                std::string(p0) + "\n" + std::string(p2));
  // Nothing would be dropped.
  EXPECT_FALSE(prose::summary(three(), 10000, CoverageScorer()));
  EXPECT_FALSE(prose::summary("too short.", 0, CoverageScorer()));
}

TEST(ProseShrink, SpansMergeAndRender) {
  constexpr std::string_view text = "First part here. Middle part here. Last part here.";  // 50 bytes
  const std::string_view header = "[prose shrunk: ~";
  const struct {
    std::vector<prose::Span> spans;
    std::optional<std::string> out;
  } cases[] = {
      // Touching spans merge; the trailing blank of the slice is trimmed.
      {{{10, 17}, {0, 10}},
       std::string(header) + "34% of characters kept, 1 spans dropped, call resolve for the full text]\n"
                             "First part here. \xE2\x80\xA6"},
      {{{17, 34}},
       std::string(header) + "34% of characters kept, 2 spans dropped, call resolve for the full text]\n"
                             "\xE2\x80\xA6 Middle part here. \xE2\x80\xA6"},
      // Overlapping and unordered; the invalid ones are ignored.
      {{{35, 50}, {0, 5}, {2, 16}, {40, 60}, {9, 9}, {20, 12}},
       std::string(header) + "62% of characters kept, 1 spans dropped, call resolve for the full text]\n"
                             "First part here. \xE2\x80\xA6 Last part here."},
      {{{0, 20}, {15, 50}}, std::nullopt},
      {{{0, 51}, {5, 5}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(prose::shrink(text, c.spans), c.out);
}

TEST(ProseShrink, CountsCharactersAndRespectsBoundaries) {
  // Five two-byte characters, a hyphen and five letters: 16 bytes, 11
  // characters.
  const std::string_view text = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9-abcde";
  const std::vector<prose::Span> cut = {{1, 10}, {0, 3}};
  EXPECT_FALSE(prose::shrink(text, cut));
  const std::vector<prose::Span> five = {{0, 10}, {10, 9}};
  EXPECT_EQ(prose::shrink(text, five),
            "[prose shrunk: ~45% of characters kept, 1 spans dropped, call resolve for the full text]\n"
            "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 \xE2\x80\xA6");
  // A truncated sequence decodes byte by byte, so its continuation byte
  // starts a character; inside a whole sequence it does not.
  const std::string_view broken = "ab\xE2\x80";
  const std::vector<prose::Span> tail = {{3, 4}};
  EXPECT_EQ(prose::shrink(broken, tail),
            "[prose shrunk: ~25% of characters kept, 1 spans dropped, call resolve for the full text]\n"
            "\xE2\x80\xA6 \x80");
  const std::string_view whole = "ab\xE2\x80\xA6";
  const std::vector<prose::Span> inside = {{3, 5}, {4, 5}};
  EXPECT_FALSE(prose::shrink(whole, inside));
}

TEST(ProseShrink, BlankSpanGivesEmptyPiece) {
  const std::vector<prose::Span> spans = {{0, 3}, {11, 15}};
  EXPECT_EQ(prose::shrink("   word    tail end", spans),
            "[prose shrunk: ~36% of characters kept, 2 spans dropped, call resolve for the full text]\n"
            "\xE2\x80\xA6 tail \xE2\x80\xA6");
}

TEST(ProseSelect, SentencesEndAtEveryTerminatorAndLineFeed) {
  // Sentences are cut after ".", "!", "?" and line feeds and trimmed,
  // whatever runs of letters, marks and other scripts lie between.
  const std::string a = "Alpha engines compress every block before sending it?";
  const std::string b = "Bravo stores keep offloaded text behind short markers!";
  const std::string c = "Charlie readers resolve those markers whenever they need detail.";
  const std::string d = "D\xC3\xA9j\xC3\xA0 vu: delta readers resolve those markers when they need it.";
  // Emoji, a stray byte and a lone lead byte stay inside a sentence; white
  // space outside ASCII (U+00A0, U+0085, U+1680, U+200A, U+3000) trims it.
  const std::string e =
      "Echo readers keep every single emoji \xF0\x9F\x98\x80\xF0\x9F\x91\x8D within their own sentence \xFF\xC2 too.";
  const std::string text = "  " + a + b + "\t" + c + "\nno end here\n" + d + "\xC2\xA0\xC2\x85" + e +
                           "\xE1\x9A\x80\xE2\x80\x8A\xE3\x80\x80\n   trailing words";
  const auto sel = prose::select(text, std::size_t(1) << 20, CoverageScorer());
  ASSERT_TRUE(sel);
  EXPECT_EQ(sel->sentences, (std::vector<std::string_view>{a, b, c, d, e}));
}

TEST(ProseSelect, SentencesEndAtTerminatorsAtAnyOffsetInLongRuns) {
  // Long runs of bytes that end no sentence (letters of several scripts, a
  // dash, a joiner), with the terminator or line feed at every offset of
  // sixteen from the start of the run.
  const std::string seps[] = {" ", "\t", "", "\xC2\xA0", "\xE3\x80\x80", "\n", "\nno end but a long run of words here\n"};
  std::vector<std::string> want;
  std::string text;
  for (std::size_t k = 0; k < 48; ++k) {
    std::string run = "W" + std::string(k % 16, 'x') + (k % 3 == 0 ? "\xC3\xA9\xE4\xB8\xAD" : "") +
                      (k % 5 == 0 ? "\xE2\x80\x94\xE2\x80\x8Dq" : "");
    want.push_back(run + " and seven more plain words stand here" + "!?."[k % 3]);
    text += want.back() + seps[k % std::size(seps)];
  }
  const auto sel = prose::select(text, std::size_t(1) << 20, CoverageScorer());
  ASSERT_TRUE(sel);
  EXPECT_EQ(sel->sentences, std::vector<std::string_view>(want.begin(), want.end()));
}

}  // namespace
