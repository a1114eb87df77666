#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "relevance/distilled.h"

using namespace hv;

namespace {

using Ids = std::vector<std::uint32_t>;

bool all_zero(const distilled::Vector& v) {
  for (float x : v) {
    if (x != 0.0f) return false;
  }
  return true;
}

// A weight table in the embedded layout whose row i is e_(i mod 256) scaled
// by i + 1 (so rows differ and are easy to sum by hand).
std::vector<std::uint8_t> unit_rows(std::uint32_t rows) {
  std::vector<std::uint8_t> t(distilled::header_bytes + distilled::row_bytes * rows, 0);
  std::memcpy(t.data(), &rows, 4);
  const std::uint32_t d = distilled::dims;
  std::memcpy(t.data() + 4, &d, 4);
  for (std::uint32_t i = 0; i < rows; ++i) {
    std::uint8_t* row = t.data() + distilled::header_bytes + distilled::row_bytes * i;
    const float scale = static_cast<float>(i + 1) / 127.0f;
    std::memcpy(row, &scale, 4);
    row[4 + i % distilled::dims] = 127;
  }
  return t;
}

TEST(DistilledData, EmbeddedTablesHaveTheirShape) {
  const std::string_view vocab = distilled::vocabulary_text();
  EXPECT_EQ(vocab.size(), 219670u);
  EXPECT_NE(vocab.back(), '\n');
  EXPECT_EQ(vocab.find('\r'), std::string_view::npos);
  EXPECT_EQ(vocab.find("\n\n"), std::string_view::npos);
  const distilled::Model& m = distilled::model();
  EXPECT_EQ(m.vocab.size(), 29525u);  // no empty and no repeated entry
  EXPECT_EQ(m.unk, 1u);
  EXPECT_EQ(m.vocab.at("[PAD]"), 0u);
  EXPECT_EQ(m.longest, 18u);
  std::size_t continuations = 0;
  for (const auto& [entry, id] : m.vocab) continuations += entry.starts_with("##");
  EXPECT_EQ(continuations, 5828u);

  const auto w = distilled::weight_table();
  ASSERT_EQ(w.size(), 7676508u);
  std::uint32_t rows = 0;
  std::uint32_t dims = 0;
  std::memcpy(&rows, w.data(), 4);
  std::memcpy(&dims, w.data() + 4, 4);
  EXPECT_EQ(rows, 29525u);
  EXPECT_EQ(dims, 256u);
  // Every row has a positive scale and its largest magnitude exactly 127.
  for (std::uint32_t i = 0; i < rows; ++i) {
    const std::uint8_t* row = w.data() + distilled::header_bytes + distilled::row_bytes * i;
    float scale;
    std::memcpy(&scale, row, 4);
    int big = 0;
    bool in_range = true;
    for (std::size_t j = 0; j < distilled::dims; ++j) {
      const int q = static_cast<std::int8_t>(row[4 + j]);
      in_range = in_range && q >= -127;
      big = std::max(big, std::abs(q));
    }
    ASSERT_TRUE(scale > 0 && std::isfinite(scale) && big == 127 && in_range) << "row " << i;
  }
}

TEST(DistilledWords, SplitsLikeTheVocabulary) {
  const struct {
    std::string_view text;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {" \t\n\xC2\xA0", {}},  // all White_Space, no-break space included
      {"Hello, World!", {"hello", ",", "world", "!"}},
      {"{\"k\":12}", {"{", "\"", "k", "\"", ":", "12", "}"}},
      {"CAF\xC3\x89 na\xC3\xAFve", {"caf\xC3\xA9", "na\xC3\xAFve"}},  // no accent removal
      {"\xCE\x9F\xCE\xA3", {"\xCE\xBF\xCF\x83"}},                     // sigma without the final rule
      {"a\x01" "b", {"a", "\x01", "b"}},                             // a control character is a word
      {"x\xFFy", {"x", "\xEF\xBF\xBD", "y"}},                         // a stray byte reads as U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(distilled::words(c.text), c.words) << c.text;
}

TEST(DistilledIds, GreedyWordPieceOverASmallVocabulary) {
  const distilled::Model m = distilled::build("[PAD]\n[UNK]\nun\n##aff\n##able\nunaff\naff\n##x\nb");
  EXPECT_EQ(m.unk, 1u);
  EXPECT_EQ(m.longest, 6u);
  const std::string a100(100, 'b');
  const std::string a101(101, 'b');
  const struct {
    const char* name;
    std::string text;
    Ids ids;
  } cases[] = {
      {"longest first piece, then continuations", "unaffable", {5, 4}},
      {"first piece alone", "aff", {6}},
      {"continuation not allowed first", "able", {1}},
      {"later failure discards earlier pieces", "unaffz", {1}},
      {"several words", "UN aff", {2, 6}},
      {"101 characters are unknown", a101, {1}},
      {"100 characters are looked up", a100, {1}},  // "b" has no "##b" continuation
      {"punctuation without an entry", "un!", {2, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(distilled::ids(m, c.text), c.ids) << c.name;

  // With "##b" a word of 100 b is a first piece and 99 continuations.
  const distilled::Model bs = distilled::build("[UNK]\nb\n##b");
  Ids pieces(100, 2);
  pieces[0] = 1;
  EXPECT_EQ(distilled::ids(bs, a100), pieces);
  EXPECT_EQ(distilled::ids(bs, a101), Ids{0});
}

TEST(DistilledIds, VocabularyLinesAndMissingUnknown) {
  const distilled::Model m = distilled::build("x\r\n\ny\nx\nz\n");
  EXPECT_EQ(m.unk, 0u);                 // no "[UNK]": unknown words map to 0
  EXPECT_EQ(m.vocab.at("x"), 3u);       // a repeated line keeps its last number
  EXPECT_EQ(m.vocab.at("y"), 2u);       // the empty line still counts
  EXPECT_EQ(m.vocab.at("z"), 4u);
  EXPECT_EQ(m.vocab.size(), 3u);        // no empty entry, no empty last line
  EXPECT_EQ(distilled::ids(m, "q"), Ids{0});
}

TEST(DistilledIds, RealVocabularyCoversPlainWordsOnly) {
  const distilled::Model& m = distilled::model();
  const std::uint32_t unk = m.unk;
  const struct {
    std::string_view text;
    bool covered;
  } cases[] = {
      {"cafe", true},
      {"caf\xC3\xA9", false},      // precomposed é has no entry
      {"r\xC3\xA9sum\xC3\xA9", false},
      {"na\xC3\xAFve", false},
      {"unaffable", true},
      {"cafe\xC3\xA9", false},     // the start matched, the whole word is unknown
  };
  for (const auto& c : cases) EXPECT_EQ(distilled::ids(m, c.text) == Ids{unk}, !c.covered) << c.text;
}

TEST(DistilledEncode, MeanOfRowsThenUnitLength) {
  const distilled::Model m = distilled::build("[PAD]\n[UNK]\na\nb\nc");
  const auto rows = unit_rows(4);  // no row for "c" (id 4)
  const distilled::Vector a = distilled::encode(m, rows, "a");
  EXPECT_EQ(a[2], 1.0f);
  const distilled::Vector ab = distilled::encode(m, rows, "a b");
  EXPECT_FLOAT_EQ(ab[2], 3.0f / std::sqrt(9.0f + 16.0f));
  EXPECT_FLOAT_EQ(ab[3], 4.0f / std::sqrt(9.0f + 16.0f));
  // An id past the table adds a zero row but counts; normalising hides the
  // count, so "a c" points where "a" does.
  EXPECT_EQ(distilled::encode(m, rows, "a c"), a);
  EXPECT_TRUE(all_zero(distilled::encode(m, rows, "c")));
  EXPECT_TRUE(all_zero(distilled::encode(m, rows, "")));
}

TEST(DistilledEncode, EmbeddedModelEdgeCases) {
  EXPECT_TRUE(all_zero(distilled::encode("")));
  EXPECT_TRUE(all_zero(distilled::encode(" \n\t ")));
  EXPECT_EQ(distilled::encode("Hello, WORLD!"), distilled::encode("hello, world!"));
  for (std::string_view t : {"hello", "the quick brown fox", "{\"package\":\"cmake\"}", "caf\xC3\xA9"}) {
    const auto v = distilled::encode(t);
    EXPECT_NEAR(distilled::dot(v, v), 1.0, 1e-5) << t;
  }
  // Uncovered words: the unknown row alone, whatever the word.
  EXPECT_EQ(distilled::encode("r\xC3\xA9sum\xC3\xA9"), distilled::encode("na\xC3\xAFve"));
}

TEST(DistilledEmbedder, CosinesPerDocument) {
  const DistilledEmbedder e;
  EXPECT_TRUE(e.dominant());
  EXPECT_TRUE(e.semantic("anything", {}).empty());
  const std::vector<std::string> docs = {"car", "", "automobile", "banana"};
  const auto s = e.semantic("car", docs);
  ASSERT_EQ(s.size(), 4u);
  EXPECT_NEAR(s[0], 1.0, 1e-5);
  EXPECT_EQ(s[1], 0.0);  // a text without tokens scores 0
  EXPECT_GT(s[2], s[3]);
  EXPECT_EQ(e.semantic("", docs), (std::vector<double>{0.0, 0.0, 0.0, 0.0}));
}

TEST(DistilledEncode, SameVectorsFromSeveralThreads) {
  const std::vector<std::string> texts = {"list installed packages", "network interfaces that are down",
                                          "disk usage by mount point", "process table"};
  std::vector<std::vector<distilled::Vector>> got(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (const auto& s : texts) got[t].push_back(distilled::encode(s));
    });
  }
  for (auto& th : threads) th.join();
  for (std::size_t t = 1; t < 4; ++t) EXPECT_EQ(got[t], got[0]);
}

}  // namespace
