#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codecs/wire.h"
#include "json/reader.h"

using namespace hv;

namespace {

TEST(Wire, ParsesUnsignedDecimalFields) {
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
  wire::append_decimal(0, out);
  out += ' ';
  wire::append_decimal(UINT64_MAX, out);
  EXPECT_EQ(out, "0 18446744073709551615");
}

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
  EXPECT_EQ(split_all("", '\n'), V{""});
  EXPECT_EQ(split_all("a", '\n'), (V{"a"}));
  EXPECT_EQ(split_all("a\nb\n", '\n'), (V{"a", "b", ""}));
  EXPECT_EQ(split_all("a\r\n\nb", '\n'), (V{"a\r", "", "b"}));
  EXPECT_EQ(split_all("\t\tx", '\t'), (V{"", "", "x"}));
}

TEST(Wire, SplitterReadsEachPieceOnceAndSkips) {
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

  wire::Splitter skipping("1\n2\n3", '\n');
  EXPECT_TRUE(skipping.skip(2));
  EXPECT_EQ(skipping.next(), "3");
  wire::Splitter short_text("1\n2", '\n');
  EXPECT_FALSE(short_text.skip(UINT64_MAX));
  EXPECT_TRUE(short_text.done());
}

TEST(Wire, ReadsOneStringLiteral) {
  EXPECT_EQ(wire::read_string_literal(" \"a\\tb\\u00e9\" "), "a\tb\xc3\xa9");
  EXPECT_EQ(wire::read_string_literal("\"\""), "");
  for (std::string_view bad : {"5", "\"a\" x", "'a'", "\"a", "", "\"\xff\"", "[\"a\"]"})
    EXPECT_EQ(wire::read_string_literal(bad), std::nullopt) << bad;
}

TEST(Wire, BoundsNesting) {
  const auto v = json::parse(R"([1,{"a":[[]]},2])");
  ASSERT_TRUE(v);
  EXPECT_TRUE(wire::nests_within(*v, 4));
  EXPECT_FALSE(wire::nests_within(*v, 3));
  EXPECT_TRUE(wire::nests_within(json::Value::string("x"), 0));
  EXPECT_FALSE(wire::nests_within(json::Value::array(), 0));
}

}  // namespace
