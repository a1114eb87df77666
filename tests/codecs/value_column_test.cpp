#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/kv.h"
#include "codecs/recordcol.h"
#include "codecs/search.h"
#include "codecs/text_columnar.h"
#include "codecs/value_column.h"

using namespace hv;

namespace {

// Reads one value column of n values from a text whose first line is the
// head line; returns the values and the line after the column.
struct Read {
  std::vector<std::string> values;
  std::optional<std::string_view> after;
};
std::optional<Read> read_column(std::string_view text, std::uint64_t n) {
  wire::Splitter lines(text, '\n');
  const std::string_view head = *lines.next();
  auto column = text_columnar::decode_value_column(head, lines, n);
  if (!column) return std::nullopt;
  EXPECT_EQ(column->size(), n);
  Read r;
  for (std::uint64_t i = 0; i < n; ++i) r.values.emplace_back(column->next());
  r.after = lines.next();
  return r;
}

TEST(ValueColumn, ReadsEachForm) {
  using V = std::vector<std::string>;
  const struct {
    std::string_view text;
    std::uint64_t n;
    std::optional<V> values;
    std::optional<std::string_view> after;  // the line the column leaves next
  } cases[] = {
      // Constant: everything after the first tab, tabs included; no lines.
      {"C\tx\ty\nnext", 3, V{"x\ty", "x\ty", "x\ty"}, "next"},
      {"C\t\nnext", 2, V{"", ""}, "next"},
      {"C\tanything", 0, V{}, std::nullopt},
      // Dictionary: d entries (empty ones and tabs too), one index line.
      {"D\t2\nred\nblue\n 0 1  1 0 \nnext", 4, V{"red", "blue", "blue", "red"}, "next"},
      {"D\t2\nred\nblue\n 0 1  1 0 ", 3, std::nullopt, std::nullopt},
      {"D\t3\n\na b\n\tc\n2 1 0 0", 4, V{"\tc", "a b", "", ""}, std::nullopt},
      {"D\t+02\nx\ny\n1", 1, V{"y"}, std::nullopt},
      {"D\t0\n\nnext", 0, V{}, "next"},
      {"D\t0\n   ", 0, V{}, std::nullopt},
      {"D\t0", 0, std::nullopt, std::nullopt},  // the index line is missing
      {"D\t1\nx\n1", 1, std::nullopt, std::nullopt},  // index not below d
      {"D\t1\nx\n0\t", 1, std::nullopt, std::nullopt},
      {"D\t1\nx\n-0", 1, std::nullopt, std::nullopt},
      {"D\t1\nx\n0\r", 1, std::nullopt, std::nullopt},
      {"D\t5\nx\n0", 1, std::nullopt, std::nullopt},  // entries run out
      {"D\t", 0, std::nullopt, std::nullopt},
      {"D\tx", 0, std::nullopt, std::nullopt},
      // Raw: n lines, taken whole.
      {"R\n a \n\r\nnext", 2, V{" a ", "\r"}, "next"},
      {"R\n1", 2, std::nullopt, std::nullopt},
      {"R", 0, V{}, std::nullopt},
      // Front-coded: k characters of the previous value, then the suffix.
      {"F\n0 abc\n2 d\n9 x\n0 ", 4, V{"abc", "abd", "abdx", ""}, std::nullopt},
      {"F\n0 a b\n+3  c", 2, V{"a b", "a b c"}, std::nullopt},
      // Characters, not bytes: "é" is two bytes.
      {"F\n0 \xC3\xA9t\xC3\xA9\n2 x", 2, V{"\xC3\xA9t\xC3\xA9", "\xC3\xA9tx"}, std::nullopt},
      {"F\n0abc", 1, std::nullopt, std::nullopt},
      {"F\n abc", 1, std::nullopt, std::nullopt},
      {"F\nx abc", 1, std::nullopt, std::nullopt},
      {"F\n0 a", 2, std::nullopt, std::nullopt},
      // Head lines of no form.
      {"", 0, std::nullopt, std::nullopt},
      {"C", 1, std::nullopt, std::nullopt},
      {"R\t", 0, std::nullopt, std::nullopt},
      {"F ", 0, std::nullopt, std::nullopt},
      {"X", 0, std::nullopt, std::nullopt},
      {"c\tx", 1, std::nullopt, std::nullopt},
      {"C x", 1, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = read_column(c.text, c.n);
    if (!c.values) {
      EXPECT_FALSE(got) << c.text;
      continue;
    }
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(got->values, *c.values) << c.text;
    EXPECT_EQ(got->after, c.after) << c.text;
  }
}

// A declared count never reserves: a constant column of 2^64 - 1 values is
// one line, and raw, front-coded and dictionary columns fail when the lines
// run out.
TEST(ValueColumn, NeverTrustsACount) {
  wire::Splitter none("", '\n');
  auto constant = text_columnar::decode_value_column("C\tv", none, UINT64_MAX);
  ASSERT_TRUE(constant);
  EXPECT_EQ(constant->size(), UINT64_MAX);
  EXPECT_EQ(constant->next(), "v");
  for (std::string_view head : {"R", "F", "D\t18446744073709551615"}) {
    wire::Splitter lines("0 a\n0 b", '\n');
    EXPECT_FALSE(text_columnar::decode_value_column(head, lines, UINT64_MAX)) << head;
  }
  wire::Splitter lines("x\n0", '\n');
  EXPECT_FALSE(text_columnar::decode_value_column("D\t18446744073709551616", lines, 1));
}

TEST(TypeString, ParsesRunsOfTheFormatsLetters) {
  using text_columnar::Run;
  const struct {
    std::string_view text;
    std::uint64_t n;
    std::optional<std::vector<std::pair<char, std::uint64_t>>> runs;
  } cases[] = {
      {"T2E1", 3, {{{'T', 2}, {'E', 1}}}},
      {"T0E2", 2, {{{'E', 2}}}},
      {"E1E1", 2, {{{'E', 2}}}},
      {"E1T0E1", 2, {{{'E', 2}}}},
      {"T007", 7, {{{'T', 7}}}},
      {"", 0, {{}}},
      {"T0", 0, {{}}},
      {"", 1, std::nullopt},
      {"T18446744073709551615", UINT64_MAX, {{{'T', UINT64_MAX}}}},
      {"T18446744073709551616", UINT64_MAX, std::nullopt},
      // Counts that add up past n (or past 2^64) fail instead of wrapping.
      {"T18446744073709551615E1", 0, std::nullopt},
      {"T18446744073709551615T1", UINT64_MAX, std::nullopt},
      {"T2", 1, std::nullopt},
      {"T1", 2, std::nullopt},
      {"T", 0, std::nullopt},
      {"T1E", 1, std::nullopt},
      {"T+1", 1, std::nullopt},
      {"T 1", 1, std::nullopt},
      {"t1", 1, std::nullopt},
      {"T1\r", 1, std::nullopt},
      {"M1", 1, std::nullopt},
      {"1", 1, std::nullopt},
      {"T\xD9\xA1", 1, std::nullopt},  // an Arabic-Indic digit is no digit here
  };
  for (const auto& c : cases) {
    const auto got = text_columnar::parse_type_string(c.text, c.n, "TE");
    if (!c.runs) {
      EXPECT_FALSE(got) << c.text;
      continue;
    }
    ASSERT_TRUE(got) << c.text;
    std::vector<std::pair<char, std::uint64_t>> flat;
    for (const Run& r : *got) flat.emplace_back(r.letter, r.count);
    EXPECT_EQ(flat, *c.runs) << c.text;
  }
  const auto runs = text_columnar::parse_type_string("M2P1V3M1", 7, "MPV");
  ASSERT_TRUE(runs);
  EXPECT_EQ(text_columnar::count_letter(*runs, 'M'), 3u);
  EXPECT_EQ(text_columnar::count_letter(*runs, 'V'), 3u);
}

}  // namespace

// A run of lines that read only constant columns is written once and copied:
// it must decode exactly as the same lines written one run at a time, with
// verbatim lines, pads and line feeds in their places.
TEST(AssembleLines, RunsOfEqualLinesMatchLineByLine) {
  using Decoder = std::optional<std::string> (*)(std::string_view);
  const struct {
    Decoder decode;
    std::string_view run;   // the wire with runs of several lines
    std::string_view ones;  // the same lines as runs of one (empty: none)
    std::string_view text;
  } cases[] = {
      {kv::decode, "HVKV\t4\t3\nK3V1\nlast\nC\tk\nC\tv", "HVKV\t4\t3\nK1K1K1V1\nlast\nC\tk\nC\tv",
       "k=v\nk=v\nk=v\nlast"},
      {kv::decode, "HVKV\t3\t2\nV1K2\nfirst\nC\t\nC\t", "HVKV\t3\t2\nV1K1K1\nfirst\nC\t\nC\t", "first\n=\n="},
      {search::decode, "HVGREP\t5\t3\t2\nM3P2\nC\tsrc/a.rs\nC\t7\nC\tfn x\nC\t-8-}",
       "HVGREP\t5\t3\t2\nM1M1M1P1P1\nC\tsrc/a.rs\nC\t7\nC\tfn x\nC\t-8-}",
       "src/a.rs:7:fn x\nsrc/a.rs:7:fn x\nsrc/a.rs:7:fn x\nsrc/a.rs-8-}\nsrc/a.rs-8-}"},
      {text_columnar::decode, "HVTC\t4\t1\t3\nT3E1\nend\nC\tab\nC\t\nP\t>\t5",
       "HVTC\t4\t1\t3\nT1T1T1E1\nend\nC\tab\nC\t\nP\t>\t5", "ab   \nab   \nab   \nend"},
      {recordcol::decode, "HVREC\t7\t2\nC\ta\nC\tbc", "", "a\nbc\na\nbc\na\nbc\na"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.decode(c.run), std::optional<std::string>(c.text)) << c.run;
    if (!c.ones.empty()) {
      EXPECT_EQ(c.decode(c.ones), std::optional<std::string>(c.text)) << c.ones;
    }
  }
}

// A few bytes of HVKV, HVGREP, HVTC or HVREC stand for millions of equal
// lines when every line reads constant columns only. The fault: each line
// was assembled on its own, seconds per wire under the sanitizers; a run is
// now written once and copied. Such runs decode exactly, and ten times as
// many lines still pass the decode bound and are refused.
TEST(ValueColumnRegression, RunsOfConstantLinesWrittenOneAtATime) {
  using Decoder = std::optional<std::string> (*)(std::string_view);
  using Wire = std::string (*)(const std::string& lines);
  const struct {
    Decoder decode;
    Wire wire;
    std::uint64_t lines;
    std::string_view line;  // every line of the text
  } cases[] = {
      {kv::decode, [](const std::string& n) { return "HVKV\t" + n + "\t" + n + "\nK" + n + "\nC\tk\nC\tv"; }, 3000000,
       "k=v"},
      {search::decode,
       [](const std::string& n) { return "HVGREP\t" + n + "\t" + n + "\t0\nM" + n + "\nC\ta.rs\nC\t7\nC\tx\nR"; },
       2000000, "a.rs:7:x"},
      {text_columnar::decode,
       [](const std::string& n) { return "HVTC\t" + n + "\t1\t" + n + "\nT" + n + "\nC\tab\nC\t\nP\t>\t3"; }, 2000000,
       "ab "},
      {recordcol::decode, [](const std::string& n) { return "HVREC\t" + n + "\t2\nC\tab\nC\tab"; }, 2000000, "ab"},
  };
  for (const auto& c : cases) {
    const std::string wire = c.wire(std::to_string(c.lines));
    std::string expected;
    expected.reserve(c.lines * (c.line.size() + 1));
    for (std::uint64_t i = 0; i < c.lines; ++i) {
      if (i > 0) expected += '\n';
      expected += c.line;
    }
    EXPECT_EQ(c.decode(wire), std::optional<std::string>(expected)) << wire;
    const std::string too_many = c.wire(std::to_string(10 * c.lines));
    EXPECT_FALSE(c.decode(too_many)) << too_many;
  }
}
