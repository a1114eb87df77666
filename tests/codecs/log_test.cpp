#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "codecs/log.h"
#include "round_trip.h"
#include "support/support.h"

using namespace hv;

namespace {

std::optional<std::string> decode(std::string_view wire) { return log::decode(wire); }

constexpr std::string_view kExample =
    "HVLOG 3\n2\n\"connected to \\u0000 in \\u0000 ms\"\n\"done\"\n0\tdb1\t12\n0\tdb2\t7\n1";

TEST(HvlogDecode, WorkedExamples) {
  const struct {
    std::string wire;
    std::optional<std::string_view> text;
  } cases[] = {
      {std::string(kExample), "connected to db1 in 12 ms\nconnected to db2 in 7 ms\ndone"},
      // Nothing may follow the last index line, not even an empty line.
      {std::string(kExample) + "\n", std::nullopt},
      {"HVLOG0\n0", ""},
      {"HVLOG\t0\n0", ""},
      {"HVLOG   0 \n0", ""},
      {"HVLOG\xE3\x80\x80" "0\xC2\xA0\n0", ""},  // Unicode white space around N
      {"HVLOG\n0", std::nullopt},                // no N
      {"HVLO 0\n0", std::nullopt},
      {"HVLOG 0\n 0", std::nullopt},  // the template count is not trimmed
      {"HVLOG 0\n", std::nullopt},
      {"HVLOG 0", std::nullopt},
      {"HVLOG x0\n0", std::nullopt},
      // A single tab after the index is one empty argument.
      {"HVLOG 1\n1\n\"[\\u0000]\"\n0\t", "[]"},
      {"HVLOG 1\n1\n\"[]\"\n0\t", std::nullopt},
      {"HVLOG 1\n1\n\"[\\u0000]\"\n0", std::nullopt},
      {"HVLOG 1\n1\n\"[\\u0000]\"\n0\ta\tb", std::nullopt},
      {"HVLOG 1\n1\n\"a\"\n1", std::nullopt},   // index not below T
      {"HVLOG 1\n1\n\"a\"\n", std::nullopt},    // empty index
      {"HVLOG 1\n1\n\"a\"\n+0", "a"},
      {"HVLOG 2\n1\n\"a\"\n0", std::nullopt},   // an index line short
      {"HVLOG 1\n2\n\"a\"", std::nullopt},      // a template short
      // Templates: JSON white space around the literal; escapes for tabs and
      // line feeds; nothing but one JSON string.
      {"HVLOG 1\n1\n  \"a\\tb\\nc\"\r\n0", "a\tb\nc"},
      {"HVLOG 1\n1\n\" \\u0000\\u0000 \"\n0\t\x01\t\\u0000", " \x01\\u0000 "},
      {"HVLOG 1\n1\n42\n0", std::nullopt},
      {"HVLOG 1\n1\nplain\n0", std::nullopt},
      {"HVLOG 1\n1\n\"a\" \"b\"\n0", std::nullopt},
      {"HVLOG 1\n1\n\"a\x01\"\n0", std::nullopt},
      // Arguments are fields: a carriage return stays in its argument.
      {"HVLOG 1\n1\n\"\\u0000\"\n0\tx\r", "x\r"},
  };
  for (const auto& c : cases) {
    if (!c.text) {
      EXPECT_FALSE(decode(c.wire)) << c.wire;
      continue;
    }
    test::expect_round_trip(decode, c.wire, *c.text);
  }
}

// One short index line repeats a whole template: each is charged before any
// is written.
TEST(HvlogDecode, RefusesBlowUpsInBoundedMemory) {
  const std::string long_template = "\"" + std::string(5000, 'x') + "\"";
  const std::string wires[] = {
      [&] {
        std::string w = "HVLOG 20000\n1\n" + long_template;
        for (int j = 0; j < 20000; ++j) w += "\n0";
        return w;
      }(),
      "HVLOG 18446744073709551615\n1\n\"x\"\n0\n0",
      "HVLOG 0\n18446744073709551615\n\"x\"",
      "HVLOG 18446744073709551616\n0",
  };
  for (const std::string& wire : wires) {
    const int status = test::in_capped_child(100u << 20, [&] {
      if (log::decode(wire)) return 1;
      return test::call_export(hv_verify, test::verify_request(wire, "")) == R"({"ok":false})" ? 0 : 2;
    });
    EXPECT_EQ(status, 0) << wire.substr(0, 80);
  }
}

}  // namespace
