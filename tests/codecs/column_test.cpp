/*
 * Tests the column codecs: the quick choice between str and json, the scored choice among const,
 * dict, affix, str and json, exact header lines, header parsing, cell decoding and a random round
 * trip. Each test builds a Column from a JSON array text, which keeps the parsed array alive,
 * points at its items and keeps each item's scalar token as the key for comparing values. The path
 * under test runs from quick_codec or choose_codec to a ColumnCodec, which codec_header writes as
 * one line and render_cells writes as cells. parse_codec then reads the line back into a
 * DecodedCodec, and decode_cell must turn each cell into a value with the source's token.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "codecs/column.h"
#include "json/reader.h"
#include "json/writer.h"

using namespace hv;

namespace {

// CostIsHeaderPlusEachCell shows this counter charges a text its length in bytes.
const ByteCounter kBytes;

// A column from a JSON array of its values, with each row's token.
struct Column {
  // A failed parse yields a default json::Value, which is not an array, so the check below fails
  // and the column stays empty instead of the loop running over nothing valid.
  explicit Column(std::string_view json_array) : array(json::parse(json_array).value_or(json::Value())) {
    EXPECT_TRUE(array.is_array()) << json_array;
    if (!array.is_array()) return;
    for (const json::Value& e : array.array_items()) {
      // These pointers aim into array's own items, so they hold only while this Column lives and
      // array is not changed.
      values.push_back(&e);
      tokens.push_back(column::scalar_token(e));
    }
  }
  // A copy would carry pointers into the original's array, so copying is refused.
  Column(const Column&) = delete;

  json::Value array;
  std::vector<const json::Value*> values;
  std::vector<std::string> tokens;
};

// render_cells gives no cells for a Const codec or on failure; the test is then marked failed and
// an empty vector returned, so the caller's comparison fails rather than dereferencing nothing.
std::vector<std::string> cells_of(const ColumnCodec& codec, const Column& c) {
  auto cells = column::render_cells(codec, c.values);
  EXPECT_TRUE(cells);
  return cells ? *cells : std::vector<std::string>{};
}

// The quick choice keeps raw str cells unless some value is not a string or some string holds a
// tab or line feed. Carriage returns, quotes and backslashes stay raw, and an empty column also
// gets str.
TEST(ColumnQuick, PicksStrOrJson) {
  using V = std::vector<std::string>;
  const struct {
    std::string_view values;
    std::string_view header;
    V cells;
  } cases[] = {
      {R"(["a","b"])", "str", V{"a", "b"}},
      {R"(["a","x\ty"])", "json", V{R"("a")", R"("x\ty")"}},
      {R"(["a","x\ny"])", "json", V{R"("a")", R"("x\ny")"}},
      {R"([1,"x"])", "json", V{"1", R"("x")"}},
      {R"([null,null])", "json", V{"null", "null"}},
      {R"(["",""])", "str", V{"", ""}},
      {R"(["a\r","\"q\\"])", "str", V{"a\r", "\"q\\"}},
      {R"(["\\t"])", "str", V{"\\t"}},  // a backslash and a t, not a tab
      {R"([])", "str", V{}},
  };
  for (const auto& c : cases) {
    const Column col(c.values);
    const ColumnCodec codec = column::quick_codec(col.values);
    EXPECT_EQ(column::codec_header(codec), c.header) << c.values;
    // choose_codec in quick mode must agree with quick_codec on every case.
    EXPECT_EQ(column::codec_header(column::choose_codec(col.values, kBytes, true)), c.header) << c.values;
    EXPECT_EQ(cells_of(codec, col), c.cells) << c.values;
  }
}

// The scan for a tab or a line feed, at every place in strings on both
// sides of its sixteen-byte steps; neighbouring bytes do not count.
TEST(ColumnQuick, FindsTabOrLineFeedAnywhere) {
  // Lengths 1 through 40 place the marked byte before, across and after the second and third
  // sixteen-byte step, and in each shorter tail.
  for (std::size_t n = 1; n <= 40; ++n) {
    for (std::size_t at = 0; at < n; ++at) {
      for (const char c : {'\t', '\n', '\x0b', '\x08', '\r'}) {
        std::string s(n, 'a');
        s[at] = c;
        const std::string text = "[\"b\"," + json::quote(s) + "]";
        const Column col(text);
        const bool raw = c != '\t' && c != '\n';
        EXPECT_EQ(column::codec_header(column::quick_codec(col.values)), raw ? "str" : "json") << text;
      }
    }
  }
}

// A counter that makes every text cost one unit, so header and cell counts
// decide and ties are frequent.
class UnitCounter final : public TokenCounter {
 public:
  // With each text and each cell charged 1, a codec's cost is one for its header plus one per
  // rendered cell.
  std::size_t count(std::string_view) const override { return 1; }
};

// Worked numbers for the dict case under bytes: header "dict\t2\t\"running\"\t\"stopped\"" is 26
// bytes plus six one-byte indices, 32 in all. That beats str at 3 + 6*7 = 45 and json at 4 + 6*9 =
// 58, and the two words share no prefix or suffix, so no affix is offered.
TEST(ColumnScoring, PicksTheCheapestCandidate) {
  using V = std::vector<std::string>;
  const UnitCounter units;
  const struct {
    std::string_view values;
    const TokenCounter* counter;
    std::string_view header;
    V cells;
  } cases[] = {
      {R"([5,5,5])", &kBytes, "const\t5", V{}},
      {R"(["user-1","user-2","user-3"])", &kBytes, "affix\t\"user-\"\t\"\"", V{"1", "2", "3"}},
      {R"(["running","stopped","running","running","running","running"])", &kBytes,
       "dict\t2\t\"running\"\t\"stopped\"", V{"0", "1", "0", "0", "0", "0"}},
      {R"([1,2,3])", &kBytes, "json", V{"1", "2", "3"}},
      {R"(["a\tb","a\tc"])", &kBytes, "json", V{R"("a\tb")", R"("a\tc")"}},
      // Every candidate costs the same under the unit counter: the first, Dict, stays.
      {R"(["p1","p2"])", &units, "dict\t2\t\"p1\"\t\"p2\"", V{"0", "1"}},
  };
  for (const auto& c : cases) {
    const Column col(c.values);
    const ColumnCodec codec = column::choose_codec(col.values, *c.counter, false);
    EXPECT_EQ(column::codec_header(codec), c.header) << c.values;
    // A Const codec writes no cells at all, so render_cells must give nothing here rather than an
    // empty list.
    if (std::holds_alternative<ColumnCodec::Const>(codec.form))
      EXPECT_FALSE(column::render_cells(codec, col.values));
    else
      EXPECT_EQ(cells_of(codec, col), c.cells) << c.values;
  }
}

// A counter under which Affix wins whenever it is a candidate, so the test
// sees the prefix and suffix that scoring computes.
class AffixFirst final : public TokenCounter {
 public:
  std::size_t count(std::string_view text) const override {
    // A header starting "affix" costs nothing and every other text costs one more than its length,
    // so affix cells, shorter than the full values, always undercut str or json.
    return text.starts_with("affix") ? 0 : 1 + text.size();
  }
};

TEST(ColumnScoring, AffixEndsOnCharacterBoundaries) {
  const AffixFirst affix_first;
  const struct {
    std::string_view values;
    std::string_view header;
  } cases[] = {
      {R"(["ab","aab"])", "affix\t\"a\"\t\"b\""},  // the suffix fits in ab beside the prefix
      {R"(["x","x.log","x"])", "affix\t\"x\"\t\"\""},
      {R"(["a.log","b.log"])", "affix\t\"\"\t\".log\""},
      // Common prefix caf+C3 ends inside é/è: cut back to caf.
      {"[\"caf\xc3\xa9-1\",\"caf\xc3\xa8-22\"]", "affix\t\"caf\"\t\"\""},
      // Common suffix A9 begins inside é/©: no suffix, and with no prefix no Affix.
      {"[\"x\xc3\xa9\",\"y\xc2\xa9\"]", "str"},
      {R"(["abc","xyz"])", "str"},
  };
  for (const auto& c : cases) {
    const Column col(c.values);
    const ColumnCodec codec = column::choose_codec(col.values, affix_first, false);
    EXPECT_EQ(column::codec_header(codec), c.header) << c.values;
    // Reading the header back and decoding each cell must give the source tokens again, so a
    // prefix or suffix cut back to a character boundary still reassembles the original strings.
    const auto decoded = column::parse_codec(column::codec_header(codec));
    const auto cells = column::render_cells(codec, col.values);
    ASSERT_TRUE(decoded && cells);
    for (std::size_t i = 0; i < col.tokens.size(); ++i)
      EXPECT_EQ(column::scalar_token(*column::decode_cell(*decoded, (*cells)[i])), col.tokens[i]);
  }
}

TEST(ColumnScoring, CostIsHeaderPlusEachCell) {
  const Column col(R"(["user-1","user-22"])");
  EXPECT_EQ(column::column_cost({ColumnCodec::Affix{"user-", ""}}, col.values, kBytes),
            std::string_view("affix\t\"user-\"\t\"\"").size() + 1 + 2);
  EXPECT_EQ(column::column_cost({ColumnCodec::Json{}}, col.values, kBytes), 4u + 8 + 9);
  // Const costs only its 7-byte header, whatever the column's values are.
  EXPECT_EQ(column::column_cost({ColumnCodec::Const{"1"}}, col.values, kBytes), 7u);
}

// Each header line is the codec's name, then tab-separated fields; string fields are written with
// string_token, which escapes tab and quote. Dict writes its entry count and entries but not the
// row indices.
TEST(ColumnHeader, WritesExactLines) {
  EXPECT_EQ(column::codec_header({ColumnCodec::Dict{{R"("a")", R"("b")"}, {0, 1}}}), "dict\t2\t\"a\"\t\"b\"");
  EXPECT_EQ(column::codec_header({ColumnCodec::Affix{"x", ".log"}}), "affix\t\"x\"\t\".log\"");
  EXPECT_EQ(column::codec_header({ColumnCodec::Affix{"a\tb", "\""}}), "affix\t\"a\\tb\"\t\"\\\"\"");
  EXPECT_EQ(column::codec_header({ColumnCodec::Const{"5"}}), "const\t5");
  EXPECT_EQ(column::codec_header({ColumnCodec::Str{}}), "str");
  EXPECT_EQ(column::codec_header({ColumnCodec::Json{}}), "json");
}

TEST(ColumnParse, ReadsHeaderLines) {
  const struct {
    std::string_view line;
    // The indices follow the variant's order: 0 Const, 1 Dict, 2 Str, 3 Affix, 4 Json.
    int form;  // variant index, -1 for no codec
  } cases[] = {
      {"str", 2},
      {"str\tanything\tat all", 2},
      {"json", 4},
      {"json\tx", 4},
      {"const\t5", 0},
      {"const\t {\"a\":[1]} \tignored", 0},
      {"const", -1},
      {"const\t", -1},
      {"const\tx", -1},
      {"dict\t2\t\"a\"\t\"b\"", 1},
      {"dict\t+1\t 7 ", 1},
      {"dict\t0", 1},
      {"dict\t1\t\"a\"\t\"b\"", -1},
      {"dict\t3\t\"a\"\t\"b\"", -1},
      {"dict\t0\t", -1},
      {"dict\t1\t", -1},
      {"dict\t-1", -1},
      {"dict", -1},
      {"dict\t1\tnope", -1},
      {"dict\t18446744073709551615\t1", -1},
      {"dict\t18446744073709551616\t1", -1},
      {"affix\t\"a\"\t\"b\"", 3},
      {"affix\t \"a\" \t\"\"", 3},
      {"affix\t\"a\"", -1},
      {"affix\t\"a\"\t\"b\"\t\"c\"", -1},
      {"affix\t\"a\"\t5", -1},
      {"affix\ta\t\"b\"", -1},
      {"Str", -1},
      {"JSON", -1},
      {"", -1},
      {"str ", -1},
      {"str\r", -1},
  };
  for (const auto& c : cases) {
    const std::optional<DecodedCodec> codec = column::parse_codec(c.line);
    EXPECT_EQ(codec ? static_cast<int>(codec->form.index()) : -1, c.form) << c.line;
  }
  // Dict entries are read as any JSON value, not only strings.
  const auto dict = column::parse_codec("dict\t2\t\"a\"\t{\"b\":null}");
  ASSERT_TRUE(dict);
  const auto& values = std::get<DecodedCodec::Dict>(dict->form).values;
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(json::to_string(values[1]), R"({"b":null})");
  const auto affix = column::parse_codec("affix\t\"\\u00e9\"\t\".log\"");
  ASSERT_TRUE(affix);
  EXPECT_EQ(std::get<DecodedCodec::Affix>(affix->form).prefix, "\xc3\xa9");
  EXPECT_EQ(std::get<DecodedCodec::Affix>(affix->form).suffix, ".log");
}

// Dict indices accept leading zeros and a plus sign but not spaces, a minus or an out-of-range
// number. A missing cell is refused except under const, which ignores the cell. Json cells are
// trimmed of spaces, and str cells are taken raw but must be UTF-8.
TEST(ColumnCell, DecodesUnderEachCodec) {
  const struct {
    std::string_view header;
    std::optional<std::string_view> cell;
    std::optional<std::string_view> want;  // compact JSON of the value
  } cases[] = {
      {"dict\t2\t\"a\"\t\"b\"", "1", R"("b")"},
      {"dict\t2\t\"a\"\t\"b\"", "01", R"("b")"},
      {"dict\t2\t\"a\"\t\"b\"", "+0", R"("a")"},
      {"dict\t2\t\"a\"\t\"b\"", "2", std::nullopt},
      {"dict\t2\t\"a\"\t\"b\"", "", std::nullopt},
      {"dict\t2\t\"a\"\t\"b\"", "-1", std::nullopt},
      {"dict\t2\t\"a\"\t\"b\"", " 1", std::nullopt},
      {"dict\t2\t\"a\"\t\"b\"", std::nullopt, std::nullopt},
      {"dict\t0", "0", std::nullopt},
      {"json", " 5 ", "5"},
      {"json", "-0", "0"},
      {"json", "x", std::nullopt},
      {"json", "", std::nullopt},
      {"json", std::nullopt, std::nullopt},
      {"str", "", R"("")"},
      {"str", "a\"b\r", R"("a\"b\r")"},
      {"str", std::nullopt, std::nullopt},
      {"str", "\xc3(", std::nullopt},  // not UTF-8: no JSON string holds it
      {"affix\t\"user-\"\t\".log\"", "7", R"("user-7.log")"},
      {"affix\t\"user-\"\t\".log\"", "", R"("user-.log")"},
      {"affix\t\"user-\"\t\".log\"", std::nullopt, std::nullopt},
      {"affix\t\"user-\"\t\".log\"", "\xff", std::nullopt},
      {"const\t[1]", std::nullopt, "[1]"},
      {"const\t[1]", "ignored", "[1]"},
  };
  for (const auto& c : cases) {
    const auto codec = column::parse_codec(c.header);
    ASSERT_TRUE(codec) << c.header;
    const std::optional<json::Value> v = column::decode_cell(*codec, c.cell);
    EXPECT_EQ(v ? std::optional<std::string>(json::to_string(*v)) : std::nullopt,
              c.want ? std::optional<std::string>(*c.want) : std::nullopt)
        << c.header << " / " << c.cell.value_or("(none)");
  }
}

TEST(ColumnUnquote, DecodesOneLiteralOrKeepsTheText) {
  // unquote decodes the text only when, after trimming whitespace, it is exactly one JSON string
  // literal; anything else comes back unchanged.
  EXPECT_EQ(column::unquote(R"("a\"b")"), "a\"b");
  EXPECT_EQ(column::unquote(" \"x\" \n"), "x");
  EXPECT_EQ(column::unquote("5"), "5");
  EXPECT_EQ(column::unquote(R"("a" x)"), R"("a" x)");
  EXPECT_EQ(column::string_token("a\tb\x01\"\\\b/\xc3\xa9"), "\"a\\tb\\u0001\\\"\\\\\\b/\xc3\xa9\"");
}

// Random columns through both modes, the header line and the cells, read
// back with parse_codec and decode_cell, give their values again.
TEST(ColumnRoundTrip, EveryChosenCodecReadsBack) {
  // The fixed seed makes every run draw the same 400 columns.
  std::mt19937 rng(7);
  const std::vector<std::string> pool = {
      R"("user-1")", R"("user-22")", R"("user-\u00e9")", R"("a\tb")", R"("line\nbreak")", R"("")",
      R"("q\"uote\\")", "\"\xe6\x97\xa5\xe6\x9c\xac\"", R"("x.log")", R"("y.log")", "0", "-1.5e-3", "1E+9",
      "12345678901234567890123", "true", "false", "null", "\"cr\\r\""};
  for (int round = 0; round < 400; ++round) {
    const std::size_t rows = 1 + rng() % 12;
    // Drawing only from the first spread pool entries makes small spreads repeat values, which
    // gives const and dict their chance.
    const std::size_t spread = 1 + rng() % pool.size();
    std::string text = "[";
    for (std::size_t i = 0; i < rows; ++i) {
      if (i) text += ',';
      text += pool[rng() % spread];
    }
    text += ']';
    const Column col(text);
    for (bool quick : {true, false}) {
      const ColumnCodec codec = column::choose_codec(col.values, kBytes, quick);
      const std::string header = column::codec_header(codec);
      // The header must stay one line, since line feeds end header lines.
      ASSERT_EQ(header.find('\n'), std::string::npos);
      const auto decoded = column::parse_codec(header);
      ASSERT_TRUE(decoded) << header;
      const auto cells = column::render_cells(codec, col.values);
      for (std::size_t i = 0; i < rows; ++i) {
        std::optional<std::string_view> cell;
        // With no cells, as under Const, every row is decoded from a missing cell.
        if (cells) {
          // Tabs and line feeds separate cells and rows, so no cell may hold either.
          ASSERT_EQ((*cells)[i].find_first_of("\t\n"), std::string::npos) << text;
          cell = (*cells)[i];
        }
        const auto v = column::decode_cell(*decoded, cell);
        ASSERT_TRUE(v) << text << " under " << header;
        EXPECT_EQ(column::scalar_token(*v), col.tokens[i]) << text << " under " << header;
      }
    }
  }
}

}  // namespace
