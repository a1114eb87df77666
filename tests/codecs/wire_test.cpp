/*
 * Tests the wire helpers that the codecs use to read their text formats: parsing and printing
 * decimal fields, splitting and counting pieces at a separator, reading JSON cells, matching a
 * cell against an expected value, reading one string literal, and bounding nesting depth. Most
 * checks hold a wire function against a reference that does the same job another way: the JSON
 * reader for cells, std::count for piece counts, and DecodeBudget::footprint for charges. Every
 * failed expectation streams the offending input, so a failure names the case that broke.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codecs/budget.h"
#include "codecs/wire.h"
#include "json/reader.h"

using namespace hv;

namespace {

// Parses a table value that is expected to be valid JSON. A parse failure is reported as a test
// failure, and a default Value is returned so that the rest of the case table can still be built
// and run.
json::Value test_value(std::string_view text) {
  std::optional<json::Value> v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

TEST(Wire, ParsesUnsignedDecimalFields) {
  // Only a bare run of ASCII digits with at most one leading plus is accepted, and leading zeros
  // are allowed. A value past UINT64_MAX, starting at 18446744073709551616, gives nothing rather
  // than wrapping around.
  const struct {
    std::string_view field;
    std::optional<std::uint64_t> want;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"+1", 1},
      {"007", 7},
      {"+00", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-1", std::nullopt},
      {"++1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1\r", std::nullopt},
      {"1a", std::nullopt},
      {"0x1", std::nullopt},
      {"\xd9\xa1", std::nullopt},  // ARABIC-INDIC DIGIT ONE is not an ASCII digit
  };
  for (const auto& c : cases) EXPECT_EQ(wire::parse_unsigned(c.field), c.want) << c.field;

  std::string out;
  // append_decimal appends to the string, so both numbers and the space between them end up in one
  // string.
  wire::append_decimal(0, out);
  out += ' ';
  wire::append_decimal(UINT64_MAX, out);
  EXPECT_EQ(out, "0 18446744073709551615");
}

// Collects every piece a Splitter yields. It also checks that the splitter ends done and that
// count_pieces gives the same number, so every caller tests all three functions at once.
std::vector<std::string> split_all(std::string_view text, char sep) {
  std::vector<std::string> pieces;
  wire::Splitter s(text, sep);
  while (auto p = s.next()) pieces.emplace_back(*p);
  EXPECT_TRUE(s.done());
  EXPECT_EQ(pieces.size(), wire::count_pieces(text, sep)) << text;
  return pieces;
}

TEST(Wire, SplitsAtEverySeparator) {
  using V = std::vector<std::string>;
  // An empty text is one empty piece, and a trailing separator yields a trailing empty piece. A
  // carriage return is kept as an ordinary byte.
  EXPECT_EQ(split_all("", '\n'), V{""});
  EXPECT_EQ(split_all("a", '\n'), (V{"a"}));
  EXPECT_EQ(split_all("a\nb\n", '\n'), (V{"a", "b", ""}));
  EXPECT_EQ(split_all("a\r\n\nb", '\n'), (V{"a\r", "", "b"}));
  EXPECT_EQ(split_all("\t\tx", '\t'), (V{"", "", "x"}));
}

// Long texts are counted sixteen bytes at a time with per-byte tallies: a
// run of separators longer than a tally holds, and every tail length.
TEST(Wire, CountsPiecesOfLongTexts) {
  // The first text is a run of 16 * 255 * 3 + 7 tabs, longer than a one-byte tally can hold, with
  // a 7-byte tail. The second is 16 * 256 line feeds followed by "x". The last uses a separator
  // byte with its high bit set.
  const struct {
    std::string text;
    char sep;
  } cases[] = {
      {std::string(16 * 255 * 3 + 7, '\t'), '\t'},
      {std::string(16 * 256, '\n') + "x", '\n'},
      {std::string(5000, 'a'), '\n'},
      {std::string(33, '\xff') + "a\xff", '\xff'},
  };
  for (const auto& c : cases) {
    // Every text is at least 35 bytes long, so cutting it to each of its last 21 lengths covers
    // every tail length modulo sixteen. The reference count is the number of separators plus one.
    for (std::size_t cut = c.text.size() - 20; cut <= c.text.size(); ++cut) {
      const std::string_view text = std::string_view(c.text).substr(0, cut);
      const auto want = static_cast<std::size_t>(std::count(text.begin(), text.end(), c.sep)) + 1;
      EXPECT_EQ(wire::count_pieces(text, c.sep), want) << cut;
    }
  }
  std::string mixed;
  // Each index divisible by 7 adds a lone tab, other multiples of 3 add "ab\t", and the rest add
  // "xyz". This places the separators at irregular offsets within the sixteen-byte blocks.
  for (int i = 0; i < 3000; ++i) mixed += i % 7 == 0 ? "\t" : i % 3 == 0 ? "ab\t" : "xyz";
  EXPECT_EQ(split_all(mixed, '\t').size(), static_cast<std::size_t>(std::count(mixed.begin(), mixed.end(), '\t')) + 1);
}

// Cells skip the reader when they can; what they read must be what the
// reader reads, and a cell the reader refuses must be refused.
TEST(Wire, ReadsJsonCellsAsTheReaderDoes) {
  // The list holds forms the reader accepts, near misses it refuses, and the empty cell. For each
  // one, the fast path must agree with the reader on both acceptance and the value read.
  const std::string_view cells[] = {
      "0", "-0", "-0.0", "-0e1", "7", "-12", "123456789012345678901234567890", "1.5", "-2.50", "1e9", "1E+9",
      "2.5e-3", "0.0", "01", "-", "1.", ".5", "1e", "1e+", "+1", "--1", "1x", "0x1", "1 ", " 1",
      "true", "false", "null", "nul", "truex", "\"\"", "\"plain text\"", "\"a\\nb\"", "\"\\u00e9\"",
      "\"caf\xc3\xa9\"", "\"\xc3\"", "\"tab\there\"", "\"unterminated", "\"", "\"a\"b\"", "[1,2]", "{\"a\":1}", "",
  };
  for (const std::string_view cell : cells) {
    const std::optional<json::Value> want = json::parse(cell);
    const std::optional<json::Value> got = wire::read_json_cell(cell);
    ASSERT_EQ(got.has_value(), want.has_value()) << cell;
    if (!want) continue;
    EXPECT_EQ(got->kind(), want->kind()) << cell;
    EXPECT_TRUE(*got == *want) << cell;
    // Numbers are also compared by their text, so a cell must keep the spelling the reader keeps,
    // such as "-2.50" or "1E+9".
    if (want->is_number()) {
      EXPECT_EQ(got->text(), want->text()) << cell;
    }
    // A simple cell compares and charges as the value the reader builds.
    if (const std::optional<wire::SimpleCell> simple = wire::read_simple_cell(cell)) {
      EXPECT_TRUE(simple->equals(*want)) << cell;
      EXPECT_EQ(simple->footprint(), codecs::DecodeBudget::footprint(*want)) << cell;
      // The simple cell's equality is checked against a fixed set of other values, and each answer
      // must equal the reader's own comparison.
      for (const std::string_view other : {"0", "1.5", "true", "false", "null", "\"\"", "\"plain text\""})
        EXPECT_EQ(simple->equals(*json::parse(other)), *json::parse(other) == *want) << cell << " / " << other;
    }
  }
}

// A cell walked along an expected value may only be taken for it when the
// reader reads the cell as that value: then the walk's footprint and levels
// are the read value's. Values the reader never builds (bytes a literal
// must escape, bad UTF-8, one level too many) must not be matched by their
// raw bytes.
TEST(Wire, MatchesJsonCellsOnlyAsTheReaderReadsThem) {
  const auto nest = [](int levels, json::Value inner) {
    for (int i = 0; i < levels; ++i) {
      json::Array a;
      a.push_back(std::move(inner));
      inner = json::Value(std::move(a));
    }
    return inner;
  };
  const auto in_array = [](json::Value v) {
    json::Array a;
    a.push_back(std::move(v));
    return json::Value(std::move(a));
  };
  json::Object quoted_key;
  quoted_key.insert("a\"b", json::Value::number("1"));
  // deepest holds exactly json::max_depth nested arrays, and too_deep wraps one more.
  // nest(max_depth, array()) builds max_depth + 1 levels, so its item 0 has max_depth levels,
  // matching the expected value for deepest.
  const std::string deepest = std::string(json::max_depth, '[') + std::string(json::max_depth, ']');
  const std::string too_deep = "[" + deepest + "]";
  const struct {
    std::string cell;
    json::Value expected;
    bool walked;  // the walk answers for it (else the caller reads it)
  } cases[] = {
      {R"([1,{"a":"x","b":[true,false,null]},-2.5e3,""])", test_value(R"([1,{"a":"x","b":[true,false,null]},-2.5e3,""])"), true},
      {R"({"k":[{"k":[7]}],"caf)" "\xc3\xa9" R"(":{}})", test_value(R"({"k":[{"k":[7]}],"caf)" "\xc3\xa9" R"(":{}})"), true},
      {"[-0,-0.0,-0e1]", test_value("[0,-0.0,-0e1]"), true},
      {"[]", json::Value::array(), true},
      {deepest, nest(json::max_depth, json::Value::array()).array_items()[0], true},
      {too_deep, nest(json::max_depth + 1, json::Value::array()).array_items()[0], false},
      // Equal as read, but not spelled as the walk spells the value.
      {R"({"b":2,"a":1})", test_value(R"({"a":1,"b":2})"), false},
      {R"({"a":1,"a":1})", test_value(R"({"a":1})"), false},
      {"[1, 2]", test_value("[1,2]"), false},
      {R"(["a\"b"])", test_value(R"(["a\"b"])"), false},
      {R"(["\u0041"])", test_value(R"(["A"])"), false},
      // Not equal, or not JSON.
      {"[1.0]", test_value("[1]"), false},
      {"[-0]", test_value("[-0.0]"), false},
      {"[01]", test_value("[1]"), false},
      {"[1]x", test_value("[1]"), false},
      {"[1", test_value("[1]"), false},
      {"[tru]", test_value("[true]"), false},
      {"[1,2]", test_value("[1]"), false},
      {"[[]]", test_value("[{}]"), false},
      {"[\"\xff\"]", in_array(json::Value::string("\xff")), false},
      {"[\"\x01\"]", in_array(json::Value::string("\x01")), false},
      {"[\"a\"b\"]", in_array(json::Value::string("a\"b")), false},
      {"{\"a\"b\":1}", json::Value(quoted_key), false},
  };
  for (const auto& c : cases) {
    // A walk that answers must be right: the cell reads as the expected value, the footprint
    // matches, and levels is the least bound, so the value nests within levels but not within
    // levels - 1 unless levels is zero.
    const std::optional<wire::CellMatch> got = wire::match_json_cell(c.cell, c.expected);
    EXPECT_EQ(got.has_value(), c.walked) << c.cell;
    if (!got) continue;
    const std::optional<json::Value> read = wire::read_json_cell(c.cell);
    ASSERT_TRUE(read && *read == c.expected) << c.cell;
    EXPECT_EQ(got->footprint, codecs::DecodeBudget::footprint(*read)) << c.cell;
    EXPECT_TRUE(wire::nests_within(*read, got->levels)) << c.cell;
    EXPECT_EQ(got->levels == 0 || !wire::nests_within(*read, got->levels - 1), true) << c.cell;
  }
}

TEST(Wire, SplitterReadsEachPieceOnceAndSkips) {
  // After "b" is read, the empty piece after the final line feed is still pending. The splitter
  // reports done only after that piece is read, and any later next gives nothing.
  wire::Splitter lines("a\r\n\nb\n", '\n');
  EXPECT_EQ(lines.next(), "a\r");
  EXPECT_EQ(lines.next(), "");
  EXPECT_EQ(lines.next(), "b");
  EXPECT_FALSE(lines.done());
  EXPECT_EQ(lines.next(), "");  // the piece after the final line feed
  EXPECT_TRUE(lines.done());
  EXPECT_EQ(lines.next(), std::nullopt);

  wire::Splitter empty("", '\n');
  EXPECT_EQ(empty.next(), "");
  EXPECT_EQ(empty.next(), std::nullopt);

  // skip(2) passes two pieces and returns true. Asking to skip more pieces than exist returns
  // false and leaves the splitter done.
  wire::Splitter skipping("1\n2\n3", '\n');
  EXPECT_TRUE(skipping.skip(2));
  EXPECT_EQ(skipping.next(), "3");
  wire::Splitter short_text("1\n2", '\n');
  EXPECT_FALSE(short_text.skip(UINT64_MAX));
  EXPECT_TRUE(short_text.done());
}

TEST(Wire, ReadsOneStringLiteral) {
  // Surrounding spaces are allowed and escapes are decoded. Trailing text, single quotes, a
  // missing closing quote, bad UTF-8 and anything other than a string all give nothing.
  EXPECT_EQ(wire::read_string_literal(" \"a\\tb\\u00e9\" "), "a\tb\xc3\xa9");
  EXPECT_EQ(wire::read_string_literal("\"\""), "");
  for (std::string_view bad : {"5", "\"a\" x", "'a'", "\"a", "", "\"\xff\"", "[\"a\"]"})
    EXPECT_EQ(wire::read_string_literal(bad), std::nullopt) << bad;
}

TEST(Wire, BoundsNesting) {
  // The nesting levels are the outer array, the object, the array under "a" and the innermost
  // array, four in all. A scalar nests within 0 levels, while even an empty array needs 1.
  const auto v = json::parse(R"([1,{"a":[[]]},2])");
  ASSERT_TRUE(v);
  EXPECT_TRUE(wire::nests_within(*v, 4));
  EXPECT_FALSE(wire::nests_within(*v, 3));
  EXPECT_TRUE(wire::nests_within(json::Value::string("x"), 0));
  EXPECT_FALSE(wire::nests_within(json::Value::array(), 0));
}

}  // namespace
