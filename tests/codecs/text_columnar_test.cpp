#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "codecs/budget.h"
#include "codecs/registry.h"
#include "codecs/text_columnar.h"
#include "round_trip.h"
#include "support/support.h"

using namespace hv;

namespace {

std::optional<std::string> decode(std::string_view wire) { return text_columnar::decode(wire); }

// The aligned table of two rows: raw cells apple, fig and 3, 12; an empty
// constant gap 0; gap 1 pads the first cell to 7 characters; an empty gap 2.
constexpr std::string_view kColumns =
    "R\napple\nfig\n"
    "R\n3\n12\n"
    "C\t\n"
    "P\t>\t7\n"
    "C\t";

TEST(HvtcDecode, WorkedExamples) {
  const struct {
    std::string wire;
    std::optional<std::string_view> text;
  } cases[] = {
      {"HVTC\t0\t0\t0\n\nR", ""},
      // Verbatim lines follow the type string, before every column.
      {"HVTC\t4\t2\t2\nE1T2E1\nfirst\nlast\n" + std::string(kColumns), "first\napple  3\nfig    12\nlast"},
      {"HVTC\t2\t2\t2\nT2\n" + std::string(kColumns), "apple  3\nfig    12"},
      // A third row that no "T" entry uses is ignored; a third "T" fails.
      {"HVTC\t2\t2\t3\nT2\nR\napple\nfig\nkiwi\nR\n3\n12\n1\nC\t\nP\t>\t7\nC\t", "apple  3\nfig    12"},
      {"HVTC\t3\t2\t2\nT3\n" + std::string(kColumns), std::nullopt},
      // Right alignment: gap 0 pads cell 0 to width 4.
      {"HVTC\t2\t1\t2\nT2\nR\n7\n12\nP\t<\t4\nC\t", "   7\n  12"},
      {"HVTC\t2\t1\t2\nT2\nR\n7\n12\nP\t>\t4\nC\t", std::nullopt},
      {"HVTC\t2\t1\t2\nT2\nR\n7\n12\nC\t\nP\t<\t4", std::nullopt},  // no cell column K
      {"HVTC\t2\t1\t2\nT2\nR\n7\n12\nC\t\nP\t>\t4", "7   \n12  "},
      // Widths count characters: "é" is one, two bytes; a longer cell is not cut.
      {"HVTC\t2\t1\t2\nT2\nR\n\xC3\xA9\nlonger\nP\t<\t3\nC\t|", "  \xC3\xA9|\nlonger|"},
      // Pad fields: extra fields are ignored, missing or bad ones fail.
      {"HVTC\t1\t1\t1\nT1\nR\nab\nP\t<\t3\textra\tfields\nC\t", " ab"},
      {"HVTC\t1\t1\t1\nT1\nR\nab\nP\t<\nC\t", std::nullopt},
      {"HVTC\t1\t1\t1\nT1\nR\nab\nP\t<<\t3\nC\t", std::nullopt},
      {"HVTC\t1\t1\t1\nT1\nR\nab\nP\t<\t3\r\nC\t", std::nullopt},
      {"HVTC\t1\t1\t1\nT1\nR\nab\nP\t=\t3\nC\t", std::nullopt},
      {"HVTC\t1\t0\t1\nT1\nP\t<\t3", std::nullopt},  // gap 0 of no cell column
      // "P" alone or "P" and a blank is a value column head, and no form.
      {"HVTC\t1\t1\t1\nT1\nR\nab\nP\nC\t", std::nullopt},
      // With K = 0 a row is gap 0 alone, or the tail alone.
      {"HVTC\t2\t0\t2\nT2\nR\nx\ny", "x\ny"},
      {"HVTC\t2\t0\t2\t1\nT2\nR\nx\ny", "x\ny"},
  };
  for (const auto& c : cases) {
    if (!c.text) {
      EXPECT_FALSE(decode(c.wire)) << c.wire;
      continue;
    }
    test::expect_round_trip(decode, c.wire, *c.text);
  }
}

// The fifth header field turns the tail column on only when it is exactly
// "1"; otherwise one more gap column is expected in its place.
TEST(HvtcDecode, TailFlag) {
  const std::string body = "T1\nR\na\nC\t \nR\n!";
  EXPECT_EQ(decode("HVTC\t1\t1\t1\t1\n" + body), " a!");
  for (std::string_view flag : {"1\r", "2", "01", "", "1 "}) {
    const std::string header = "HVTC\t1\t1\t1\t" + std::string(flag) + "\n";
    EXPECT_EQ(decode(header + body), " a!") << "gap 1 reads as the tail would: " << flag;
    // A tail flag that is off leaves one gap column short.
    EXPECT_FALSE(decode(header + "T1\nR\na\nC\t ")) << flag;
  }
  EXPECT_FALSE(decode("HVTC\t1\t1\t1\t1\nT1\nR\na\nC\t "));
  EXPECT_EQ(decode("HVTC\t1\t1\t1\t1\textra\nT1\nR\na\nC\t \nR\n!"), " a!");
}

TEST(HvtcDecode, RefusesMalformedWires) {
  for (std::string_view wire : {
           "", "HVTC", "HVTC\t0\t0", "HVTC 0 0 0\n\nR", "hvtc\t0\t0\t0\n\nR", "HVTCX\t0\t0\t0\n\nR",
           "HVTC\t0\t0\t0\r\n\nR",  // a carriage return after R
           "HVTC\t-1\t0\t0\n\nR", "HVTC\t0\t0\t\n\nR", "HVTC\t0\t0\t0",  // no type-string line
           "HVTC\t0\t0\t0\n",                                            // no gap column
           "HVTC\t1\t0\t0\nE1",                                          // a verbatim line short
           "HVTC\t1\t0\t1\nT1\nQ",                                       // a gap of no form
       })
    EXPECT_FALSE(decode(wire)) << wire;
  // Lines after the last column are not read.
  EXPECT_EQ(decode("HVTC\t0\t0\t0\n\nR\nanything\nelse"), "");
}

// Verification reaches HVTC after the JSON formats, and brings a decoded
// text that is JSON to canonical JSON.
TEST(HvtcVerify, DecodedJsonIsCanonicalised) {
  const std::string wire = "HVTC\t1\t0\t0\nE1\n{ \"b\" : 1 , \"a\" : 2 }\nR";
  EXPECT_TRUE(test::verifies(wire, R"({"a":2,"b":1})"));
  const auto d = codecs::decode("HVTC\t1\t0\t0\nE1\nplain\nR");
  ASSERT_TRUE(d);
  EXPECT_EQ(std::get<std::string>(*d), "plain");
}

// The read-only text formats stand after the JSON formats, in this order
// (other formats may stand between them).
TEST(HvtcVerify, TextFormatsKeepTheirVerificationOrder) {
  const std::string_view order[] = {"HVCOL", "HVTC", "HVGREP", "HVREC", "HVKV", "HVLOG"};
  std::size_t next = 0;
  for (const codecs::Decoder& d : codecs::decoders())
    if (next < std::size(order) && d.format == order[next]) ++next;
  EXPECT_EQ(next, std::size(order));
}

// Constant columns, pads and type runs are cheap to write and expensive to
// expand: each of these wires is a few bytes that would decode to gigabytes
// or more, and is refused without building it.
TEST(HvtcDecode, RefusesBlowUpsInBoundedMemory) {
  const std::string long_value(4000, 'x');
  const std::string many = std::to_string(std::uint64_t{1} << 40);
  const std::string wires[] = {
      // 2^64 - 1 empty lines.
      "HVTC\t18446744073709551615\t0\t18446744073709551615\nT18446744073709551615\nC\t",
      // A pad of width 2^64 - 1 in front of a constant cell, and of a raw one.
      "HVTC\t1\t1\t1\nT1\nC\tx\nP\t<\t18446744073709551615\nC\t",
      "HVTC\t1\t1\t1\nT1\nR\nx\nP\t<\t18446744073709551615\nC\t",
      "HVTC\t1\t1\t1\nT1\nR\nx\nP\t<\t1000000000000\nC\t",
      // Ten million rows of a 4000-byte constant cell.
      "HVTC\t10000000\t1\t10000000\nT10000000\nC\t" + long_value + "\nC\t\nC\t",
      // A row of a thousand 4000-byte constants, a million times.
      [&] {
        std::string w = "HVTC\t1000000\t1000\t" + many + "\nT1000000\n";
        for (int j = 0; j < 1000; ++j) w += "C\t" + long_value + "\n";
        for (int j = 0; j < 1000; ++j) w += "P\t<\t0\n";
        return w + "C\t";
      }(),
      // A dictionary entry picked by many short indexes.
      [&] {
        std::string w = "HVTC\t100000\t1\t100000\nT100000\nD\t1\n" + long_value + "\n";
        for (int j = 0; j < 100000; ++j) w += "0 ";
        return w + "\nC\t\nC\t";
      }(),
      // Front-coded values that copy a long previous value.
      [&] {
        std::string w = "HVTC\t100000\t1\t100000\nT100000\nF\n0 " + long_value;
        for (int j = 1; j < 100000; ++j) w += "\n99999 y";
        return w + "\nC\t\nC\t";
      }(),
      // Counts far past the lines: K, R, dictionary size, verbatim lines.
      "HVTC\t0\t18446744073709551615\t0\n\nR",
      "HVTC\t1\t1\t18446744073709551615\nT1\nR\nx",
      "HVTC\t1\t1\t1\nT1\nD\t18446744073709551615\nx",
      "HVTC\t18446744073709551615\t0\t0\nE18446744073709551615\nx",
      // Runs that overflow on the way to N.
      "HVTC\t5\t0\t0\nE18446744073709551615E6\nR",
      // More rows than R.
      "HVTC\t18446744073709551615\t0\t1\nT18446744073709551615\nC\t",
  };
  for (const std::string& wire : wires) {
    const int status = test::in_capped_child(100u << 20, [&] {
      if (text_columnar::decode(wire)) return 1;
      return test::call_export(hv_verify, test::verify_request(wire, "")) == R"({"ok":false})" ? 0 : 2;
    });
    EXPECT_EQ(status, 0) << wire.substr(0, 80);
  }
}

// Work per row follows the columns that vary: a table of fifty thousand
// constant columns and a million rows decodes without visiting every column
// in every row.
TEST(HvtcDecode, ConstantColumnsCostNothingPerRow) {
  std::string wire = "HVTC\t1000000\t50000\t1000000\nT1000000\n";
  for (int j = 0; j < 50000; ++j) wire += "C\t\n";
  for (int j = 0; j < 50000; ++j) wire += "P\t<\t0\n";
  wire += "R";
  // The last gap is raw, so it reads a million lines that are not there.
  EXPECT_FALSE(decode(wire));
  wire.back() = 'C';
  wire += "\t.";
  const auto out = decode(wire);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), 2 * 1000000u - 1);
  // Rows that no entry uses cost nothing at all.
  EXPECT_EQ(decode("HVTC\t0\t1\t1000000000000\n\nC\tx\nC\t\nP\t>\t1000000000000"), "");
}

}  // namespace
