#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "json/atom.h"
#include "relevance/distilled.h"
#include "relevance/relevance.h"
#include "support/support.h"

using namespace hv;

namespace {

using Docs = std::vector<std::string>;
using Scores = std::vector<double>;
using Indices = std::vector<std::size_t>;

// Gives fixed scores (one per document, or zeros when none are given).
class FixedEmbedder final : public Embedder {
 public:
  FixedEmbedder(Scores scores, bool dominant) : scores_(std::move(scores)), dominant_(dominant) {}
  std::vector<double> semantic(std::string_view, std::span<const std::string> documents) const override {
    return scores_.empty() ? Scores(documents.size(), 0.0) : scores_;
  }
  bool dominant() const override { return dominant_; }

 private:
  Scores scores_;
  bool dominant_;
};

const FixedEmbedder lexical_only({}, false);

TEST(RelevanceTokens, SplitsAtNonAlphanumericAndKeepsThreeBytes) {
  const struct {
    std::string_view text;
    std::vector<std::string> tokens;
  } cases[] = {
      {"", {}},
      {"a b? ab", {}},
      {"Hello, World! foo_bar x-ray", {"hello", "world", "foo", "bar", "ray"}},
      {"v12 123 ab1", {"v12", "123", "ab1"}},
      {"\xC3\xA9" "a \xC3\xA9", {"\xC3\xA9" "a"}},                        // "éa" is 3 bytes, "é" 2
      {"CAF\xC3\x89 na\xC3\xAFve", {"caf\xC3\xA9", "na\xC3\xAFve"}},      // accented letters lower-case
      {"x\xC2\xB2y", {"x\xC2\xB2y"}},                                     // superscript two is numeric (No)
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", {"\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"}},  // final sigma
      {"\xCE\xA3\xCE\x91\xCE\xA3.\xCE\xA3\xCE\x91",                       // ΣΑΣ.ΣΑ: sigma final only at a token end
       {"\xCF\x83\xCE\xB1\xCF\x82", "\xCF\x83\xCE\xB1"}},
      {"\xC4\xB0stanbul", {"i\xCC\x87stanbul"}},                          // İ expands to two characters
      {"abc\xFF" "def\xC3", {"abc", "def"}},                              // bytes that are not UTF-8 separate
  };
  for (const auto& c : cases) EXPECT_EQ(relevance::tokens(c.text), c.tokens) << c.text;
}

TEST(RelevanceTokens, UniqueKeepsFirstOccurrences) {
  std::vector<std::string> t = {"beta", "alpha", "beta", "gamma", "alpha"};
  relevance::unique(t);
  EXPECT_EQ(t, (std::vector<std::string>{"beta", "alpha", "gamma"}));
}

TEST(RelevanceTokens, TrigramsStayInsideTokens) {
  const std::vector<std::string> t = {"abcd", "xy", "cde"};
  const auto g = relevance::trigrams(t);
  auto pack = [](char a, char b, char c) {
    return (relevance::Trigram(a) << 42) | (relevance::Trigram(b) << 21) | relevance::Trigram(c);
  };
  // No "dcd"/"dxy" across tokens; "xy" is too short; sorted and distinct.
  EXPECT_EQ(g, (std::vector<relevance::Trigram>{pack('a', 'b', 'c'), pack('b', 'c', 'd'), pack('c', 'd', 'e')}));
  EXPECT_EQ(relevance::trigrams(std::vector<std::string>{"\xC3\xA9t\xC3\xA9"}).size(), 1u);  // characters, not bytes
}

TEST(RelevanceBm25, ScoresByTermWeightAndLength) {
  const Docs docs = {"apple pie", "banana split", "apple apple banana cherry", ""};
  const auto c = relevance::corpus(docs);
  ASSERT_EQ(c.size(), 4u);
  const std::vector<double> dl = {2, 2, 4, 0};
  const double avgdl = 2.0;
  const std::vector<relevance::Term> terms = {{c.find("apple"), 1.0}, {c.find("missing"), 1.0}};
  const auto s = relevance::bm25(c, dl, avgdl, terms);
  const double idf = std::log((4.0 - 2.0 + 0.5) / (2.0 + 0.5) + 1.0);
  EXPECT_DOUBLE_EQ(s[0], (1.0 * 2.5) * (idf * 1.0) / (((0.75 * 2.0) / 2.0 + 0.25) * 1.5 + 1.0));
  EXPECT_EQ(s[1], 0.0);
  EXPECT_DOUBLE_EQ(s[2], (2.0 * 2.5) * (idf * 1.0) / (((0.75 * 4.0) / 2.0 + 0.25) * 1.5 + 2.0));
  EXPECT_EQ(s[3], 0.0);  // a document without tokens
}

TEST(RelevanceRank, AppleExampleWithFeedbackAndTrigrams) {
  const Docs docs = {"apple pie", "banana split"};
  const auto c = relevance::corpus(docs);
  const std::vector<relevance::Term> q = {{c.find("apple"), 1.0}};
  const std::vector<double> dl = {2, 2};
  EXPECT_EQ(relevance::bm25(c, dl, 2.0, q), (Scores{0.6931471805599453, 0.0}));
  // With the feedback term "pie" at 0.39999999999999997 and the full
  // trigram bonus of 0.6.
  EXPECT_EQ(relevance::rank(docs, "apple", lexical_only), (Scores{1.5704060527839232, 0.0}));
}

TEST(RelevanceRank, EdgeCases) {
  const Docs two = {"apple pie", "banana split"};
  const FixedEmbedder dominant({0.25, -0.5}, true);
  const FixedEmbedder added({0.25, -0.5}, false);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const FixedEmbedder nan_added({nan, 0.0}, false);
  const struct {
    const char* name;
    Docs docs;
    std::string_view query;
    const Embedder* embedder;
    Scores scores;
  } cases[] = {
      {"no documents", {}, "apple", &lexical_only, {}},
      {"no documents, dominant", {}, "apple", &dominant, {}},
      {"empty query", two, "", &lexical_only, {0.0, 0.0}},
      {"query without a token", two, "a b?", &lexical_only, {0.0, 0.0}},
      {"query without a token, dominant", two, "a b?", &dominant, {0.0, 0.0}},
      {"dominant scores replace lexical", two, "apple", &dominant, {0.25, -0.5}},
      {"semantic scores are added", two, "apple", &added, {1.5704060527839232 + 0.25, -0.5}},
      {"empty documents score nothing", {"", ""}, "apple", &lexical_only, {0.0, 0.0}},
      {"query term no document has", two, "\xC3\xA9t\xC3\xA9", &lexical_only, {0.0, 0.0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(relevance::rank(c.docs, c.query, *c.embedder), c.scores) << c.name;
  }
  const auto s = relevance::rank(two, "apple", nan_added);
  EXPECT_TRUE(std::isnan(s[0]));
  EXPECT_EQ(s[1], 0.0);
}

TEST(RelevanceRank, AccentedWordsMatchTheirCapitals) {
  const Docs docs = {"Caf\xC3\xA9 cr\xC3\xA8me", "tea house", "cafe creme"};
  const auto s = relevance::rank(docs, "CAF\xC3\x89", lexical_only);
  EXPECT_GT(s[0], 0.0);
  EXPECT_EQ(s[1], 0.0);
  EXPECT_GT(s[0], s[2]);  // "cafe" shares only the trigram "caf"
}

TEST(RelevanceRank, FeedbackTiesResolveInFirstSeenOrder) {
  // Document 0 holds the query term and ten other words, each also in one
  // other document, so all ten weigh the same: the first eight in text order
  // become feedback terms, so a document holding only the ninth scores
  // nothing, one holding the first does.
  const Docs docs = {"needle w01 w02 w03 w04 w05 w06 w07 w08 w09 w10", "w01 filler", "w09 filler",
                     "w02 w03 w04 w05 w06 w07 w08 w10 other"};
  const auto s = relevance::rank(docs, "needle", lexical_only);
  EXPECT_GT(s[1], 0.0);
  EXPECT_EQ(s[2], 0.0);
  for (int run = 0; run < 3; ++run) EXPECT_EQ(relevance::rank(docs, "needle", lexical_only), s);
}

TEST(RelevanceSelect, EdgeCases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Docs four = {"one", "two", "three", "four"};
  const struct {
    const char* name;
    Docs docs;
    std::string_view query;
    Scores scores;  // of a dominant embedder
    std::size_t k;
    Indices kept;
  } cases[] = {
      {"no documents", {}, "query", {}, 3, {}},
      {"k of 0", four, "query", {1, 2, 3, 4}, 0, {}},
      {"no token in the query", four, "a b?", {1, 2, 3, 4}, 3, {}},
      {"no positive score", four, "query", {0, -1, 0, -2}, 3, {}},
      {"ties keep the lower indices", four, "query", {1, 1, 1, 1}, 2, {0, 1}},
      {"ascending although later scored higher", four, "query", {0.5, 0, 0, 1}, 2, {0, 3}},
      {"threshold is inclusive", four, "query", {1.0, 0.15, 0.1499999999, 0}, 4, {0, 1}},
      {"NaN is never best nor kept", four, "query", {nan, 0.5, nan, 0.1}, 4, {1, 3}},
      {"only NaN", four, "query", {nan, nan, nan, nan}, 4, {}},
      {"infinity keeps only its equals", four, "query", {inf, 1e300, inf, 0}, 4, {0, 2}},
      {"k cuts the weakest", four, "query", {0.2, 0.9, 0.5, 0.8}, 2, {1, 3}},
  };
  for (const auto& c : cases) {
    const FixedEmbedder e(c.scores.empty() ? Scores{} : c.scores, true);
    EXPECT_EQ(relevance::select(c.docs, c.query, c.k, e), c.kept) << c.name;
  }
  EXPECT_EQ(relevance::select(Docs{"apple pie", "banana split"}, "apple", 5, lexical_only), (Indices{0}));
}

// Rows of a real tool output (installed Debian packages) as the query-aware
// split hands them over: canonical JSON, one per row.
Docs package_rows() {
  std::ifstream in(std::filesystem::path(HV_SOURCE_DIR) / "tests/data/tool_outputs/packages.json");
  std::stringstream text;
  text << in.rdbuf();
  const json::Value v = test::parse(text.str());
  Docs rows;
  for (const json::Value& row : v.array_items()) rows.push_back(atom::canonicalize(row));
  return rows;
}

std::size_t row_of(const Docs& rows, std::string_view package) {
  const std::string key = "\"package\":\"" + std::string(package) + "\"";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].find(key) != std::string::npos) return i;
  }
  ADD_FAILURE() << package;
  return rows.size();
}

// Questions about a real package listing and the rows that answer them.
// The lexical ranking keeps every answering row of these questions; the
// model, whose scores replace it, keeps fewer (it sees each row as the mean
// of all its tokens, keys and punctuation included). Both lists pin what
// the committed model does, so a regenerated table that ranks worse fails.
TEST(RelevanceSelect, KeepsTheAnsweringRowsOfARealListing) {
  const Docs rows = package_rows();
  ASSERT_EQ(rows.size(), 400u);
  const std::size_t k = 24;  // the split's k for 400 rows
  const DistilledEmbedder model;
  const struct {
    std::string_view question;
    std::vector<std::string_view> lexical;  // packages the lexical ranking keeps
    std::vector<std::string_view> model;    // packages the model keeps
  } cases[] = {
      {"which version of cmake is installed?", {"cmake", "cmake-data"}, {"cmake", "cmake-data"}},
      {"is git installed", {"git", "git-man"}, {"git-man"}},
      {"how much disk space does gcc use", {"gcc", "gcc-12"}, {}},
      {"curl version", {"curl"}, {"curl"}},
      {"root certificates for TLS", {"ca-certificates", "ca-certificates-java"}, {"ca-certificates-java"}},
      {"google cloud sdk", {"google-cloud-cli"}, {"google-cloud-cli"}},
      {"java runtime", {"java-common"}, {"java-common"}},
  };
  for (const auto& c : cases) {
    const Indices lexical = relevance::select(rows, c.question, k, lexical_only);
    for (std::string_view p : c.lexical) {
      EXPECT_TRUE(std::binary_search(lexical.begin(), lexical.end(), row_of(rows, p))) << c.question << ": " << p;
    }
    const Indices semantic = relevance::select(rows, c.question, k, model);
    for (std::string_view p : c.model) {
      EXPECT_TRUE(std::binary_search(semantic.begin(), semantic.end(), row_of(rows, p))) << c.question << ": " << p;
    }
  }
}

}  // namespace
