#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "codecs/recordcol.h"
#include "round_trip.h"
#include "support/support.h"

using namespace hv;

namespace {

std::optional<std::string> decode(std::string_view wire) { return recordcol::decode(wire); }

TEST(HvrecDecode, WorkedExamples) {
  const struct {
    std::string_view wire;
    std::optional<std::string_view> text;
  } cases[] = {
      // n = 5, k = 2: column 0 holds 3 values, column 1 holds 2.
      {"HVREC\t5\t2\nR\nname: a\nname: b\nname: c\nR\nsize: 1\nsize: 2",
       "name: a\nsize: 1\nname: b\nsize: 2\nname: c"},
      {"HVREC\t5\t2\nR\na\nb\nR\nc\nd", std::nullopt},  // column 0 one value short
      {"HVREC\t0\t3\nR\nR\nR", ""},
      {"HVREC\t0\t3\nR\nR", std::nullopt},
      {"HVREC\t0\t0", std::nullopt},
      {"HVREC\t5\t0\nR", std::nullopt},
      // More lines per record than lines: later columns are empty.
      {"HVREC\t1\t3\textra\nC\tonly\nC\t\nD\t0\n\nnot read", "only"},
      {"HVREC\t4\t1\nF\n0 abc\n2 d\n9 x\n0 ", "abc\nabd\nabdx\n"},
      // Constant columns only: one period of k rows, repeated.
      {"HVREC\t5\t2\nC\ta\nC\tbc", "a\nbc\na\nbc\na"},
      {"HVREC\t4\t2\nC\ta\nC\tbc", "a\nbc\na\nbc"},
      {"HVREC\t2\t3\nC\tx\nC\ty\nC\tz", "x\ny"},
      {"HVREC\t3\t1\nC\t", "\n\n"},
      {"HVREC\t1\n", std::nullopt},
      {"HVREC 1 1\nC\tx", std::nullopt},
      {"HVREC\t1\t1\r\nC\tx", std::nullopt},
      {"hvrec\t1\t1\nC\tx", std::nullopt},
  };
  for (const auto& c : cases) {
    if (!c.text) {
      EXPECT_FALSE(decode(c.wire)) << c.wire;
      continue;
    }
    test::expect_round_trip(decode, c.wire, *c.text);
  }
}

// A few bytes of constant columns stand for millions of rows. The fault:
// they were written row by row, and this 24-byte wire of five million rows
// took the fuzzer over a second; a record of constant columns is now one
// period repeated in bulk.
TEST(HvrecRegression, ConstantRowsWrittenOneAtATime) {
  const std::optional<std::string> text = decode("HVREC\t4944994\t1\nC\t");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, std::string(4944993, '\n'));
  const std::optional<std::string> pairs = decode("HVREC\t1000001\t2\nC\tab\nC\t");
  ASSERT_TRUE(pairs);
  std::string expected;
  for (int j = 0; j < 1000001; ++j) {
    if (j > 0) expected += '\n';
    if (j % 2 == 0) expected += "ab";
  }
  EXPECT_EQ(*pairs, expected);
}

TEST(HvrecDecode, RefusesBlowUpsInBoundedMemory) {
  const std::string long_value(4000, 'x');
  const std::string wires[] = {
      "HVREC\t18446744073709551615\t1\nC\t",
      "HVREC\t10000000\t1\nC\t" + long_value,
      "HVREC\t10000000\t2\nC\t" + long_value + "\nC\t" + long_value,
      "HVREC\t0\t18446744073709551615\nR\nR",
      "HVREC\t18446744073709551615\t18446744073709551615\nR",
      [&] {
        std::string w = "HVREC\t100000\t1\nF\n0 " + long_value;
        for (int j = 1; j < 100000; ++j) w += "\n99999 y";
        return w;
      }(),
  };
  for (const std::string& wire : wires) {
    const int status = test::in_capped_child(100u << 20, [&] {
      if (recordcol::decode(wire)) return 1;
      return test::call_export(hv_verify, test::verify_request(wire, "")) == R"({"ok":false})" ? 0 : 2;
    });
    EXPECT_EQ(status, 0) << wire.substr(0, 80);
  }
}

}  // namespace
