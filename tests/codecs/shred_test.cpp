#include <gtest/gtest.h>

#include "support/support.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "codecs/registry.h"
#include "codecs/shred.h"
#include "codecs/writers.h"
#include "engine/certificate.h"
#include "json/writer.h"
#include "halvorn.h"

using namespace hv;

namespace {

std::optional<std::string> decode_compact(std::string_view wire) {
  const auto v = shred::decode(wire);
  return v ? std::optional<std::string>(json::to_string(*v)) : std::nullopt;
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

struct Case {
  std::string wire;
  std::optional<std::string> compact;  // nothing: refused
};

void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(decode_compact(c.wire), c.compact) << c.wire;
}

TEST(ShredDecode, ReadsTheFormatsExamples) {
  expect_cases({
      // Records with a nullable, sometimes absent name.
      {"HVSHR A 3\nO\n2\n\"id\"\t*\n\"name\"\t-1\nL\njson\n|1|2|3\nN\n+1\nL\nstr\n|a",
       R"([{"id":1,"name":"a"},{"id":2},{"id":3,"name":null}])"},
      {"HVSHR V\nA\n3\nL\njson\n,1,2,3", "[1,2,3]"},
      {"HVSHR V\nN\n*\nE", "null"},
      {"HVSHR V\nE", std::nullopt},  // no value for the one asked
      {"HVSHR A 5\nE", "[]"},        // the count is not compared
      {"HVSHR A 2\nA\n2,0\nL\njson\n|1|2", "[[1,2],[]]"},
      {"HVSHR A 0\nA\n\nE", "[]"},
      {"HVSHR A 0\nA\n", std::nullopt},  // the child node is always there
      {"HVSHR V\nL\nstr\n|", R"("")"},
      {"HVSHR A 0\nL\nstr\n", "[]"},
      {"HVSHR A 0\nL\nstr\n|", std::nullopt},
      {"HVSHR A 1\nL\nstr\n", std::nullopt},
      {"HVSHR V\nL\nconst\t{\"k\":[1]}", R"({"k":[1]})"},
      {"HVSHR A 2\nL\ndict\t2\t\"a\"\t[true]\n|1|01", "[[true],[true]]"},
      {"HVSHR A 2\nL\naffix\t\"user-\"\t\".log\"\n\xc2\xa6" "1\xc2\xa6", R"(["user-1.log","user-.log"])"},
      {"HVSHR A 2\nL\njson\n\t 5 \t\"x\"", R"([5,"x"])"},
      {"HVSHR A 2\nO\n0", "[{},{}]"},
  });
}

TEST(ShredDecode, ReadsOnlyTheTwoRootForms) {
  expect_cases({
      {"HVSHRV\nL\njson\n|1", "1"},
      {"HVSHR \t V \r\nL\njson\n|1", "1"},
      {"HVSHR\xe3\x80\x80" "A 1\xc2\xa0\nL\njson\n|1", "[1]"},  // Unicode White_Space trims too
      {"HVSHR A +01\nL\njson\n|1", "[1]"},
      {"HVSHR V x\nL\njson\n|1", std::nullopt},
      {"HVSHR VV\nL\njson\n|1", std::nullopt},
      {"HVSHR X\nL\njson\n|1", std::nullopt},
      {"HVSHR A\nE", std::nullopt},
      {"HVSHR A  1\nL\njson\n|1", std::nullopt},  // an empty token before n
      {"HVSHR A 1 2\nL\njson\n|1", std::nullopt},
      {"HVSHR A -1\nE", std::nullopt},
      {"HVSHR A 1x\nE", std::nullopt},
      {"HVSHR\nE", std::nullopt},
      {"HVSH V\nE", std::nullopt},
      {"", std::nullopt},
  });
}

TEST(ShredDecode, AcceptsOnlyAnEmptyLineAfterTheRoot) {
  expect_cases({
      {"HVSHR V\nL\njson\n|1\n", "1"},
      {"HVSHR V\nL\njson\n|1\n\nanything\nat all", "1"},
      {"HVSHR V\nL\njson\n|1\nx", std::nullopt},
      {"HVSHR V\nL\njson\n|1\n\r", std::nullopt},
  });
}

TEST(ShredDecode, RefusesMalformedNodes) {
  expect_cases({
      {"HVSHR V\nL\r\njson\n|1", std::nullopt},     // a tag line of two bytes
      {"HVSHR V\nX\n", std::nullopt},
      {"HVSHR V\n\n", std::nullopt},
      {"HVSHR V", std::nullopt},                    // no node at all
      {"HVSHR V\nL\nJSON\n|1", std::nullopt},       // no codec
      {"HVSHR V\nL\njson\n|1|2", std::nullopt},     // two cells for one value
      {"HVSHR V\nL\njson\n|x", std::nullopt},       // not JSON
      {"HVSHR V\nL\ndict\t1\t2\n|1", std::nullopt}, // index past the list
      {"HVSHR V\nL\njson", std::nullopt},           // cells line missing
      {"HVSHR V\nA\n1,\nE", std::nullopt},
      {"HVSHR V\nA\n 1\nE", std::nullopt},
      {"HVSHR V\nA\n1\nE", std::nullopt},           // one element asked, none given
      {"HVSHR A 2\nA\n1\nL\njson\n|1", std::nullopt},  // one length for two arrays
      {"HVSHR A 2\nA\n18446744073709551615,1\nE", std::nullopt},  // the sum wraps
      {"HVSHR V\nN\n", std::nullopt},
      {"HVSHR V\nN\n*\r\nE", std::nullopt},
      {"HVSHR V\nN\n+\nE", std::nullopt},           // one present value asked, none given
      {"HVSHR V\nO\nx", std::nullopt},
      {"HVSHR V\nO\n\n", std::nullopt},
      {"HVSHR V\nO\n2\n\"a\"\t*", std::nullopt},     // fewer key lines than K
      {"HVSHR V\nO\n1\n\"a\" *\nE", std::nullopt},   // no tab
      {"HVSHR V\nO\n1\na\t*\nE", std::nullopt},      // not a string literal
      {"HVSHR V\nO\n1\n\"a\"\"b\"\t*\nE", std::nullopt},
      {"HVSHR V\nO\n1\n\"a\"\t*\t\nE", std::nullopt},  // the mask is all after the first tab
      {"HVSHR V\nO\n1\n\"a\"\t*\nE", std::nullopt},     // the child gives no value
      {"HVSHR V\nO\n1\n\"a\"\t*", std::nullopt},
  });
}

TEST(ShredDecode, KeepsARepeatedKeyOnceWithTheLaterValue) {
  expect_cases({
      {"HVSHR A 2\nO\n2\n\"a\"\t*\n\"a\"\t+1\nL\njson\n|1|2\nL\njson\n|9", R"([{"a":1},{"a":9}])"},
      // At the place of the first line the record has.
      {"HVSHR A 2\nO\n3\n\"b\"\t+0\n\"a\"\t*\n\"b\"\t*\nL\njson\n|1\nL\njson\n|2|3\nL\njson\n|4|5",
       R"([{"b":4,"a":2},{"a":3,"b":5}])"},
      // Keys compare after unescaping.
      {"HVSHR V\nO\n2\n\"a\"\t*\n\"\\u0061\"\t*\nL\njson\n|1\nL\njson\n|2", R"({"a":2})"},
  });
}

TEST(ShredMask, ReadsEveryForm) {
  const struct {
    std::string_view line;
    std::optional<std::vector<bool>> bits;
  } cases[] = {
      {"*", std::vector<bool>{1, 1, 1}},
      {"-", std::vector<bool>{1, 1, 1}},
      {"+", std::vector<bool>{0, 0, 0}},
      {"+2,0,2", std::vector<bool>{1, 0, 1}},
      {"-1", std::vector<bool>{1, 0, 1}},
      {"-+1,01", std::vector<bool>{1, 0, 1}},
      {"+01,+2", std::vector<bool>{0, 1, 1}},
      {"+3", std::nullopt},
      {"*1", std::nullopt},
      {"**", std::nullopt},
      {"", std::nullopt},
      {"x", std::nullopt},
      {"+1,", std::nullopt},
      {"+,1", std::nullopt},
      {"+1 ", std::nullopt},
      {"+1\r", std::nullopt},
      {"*\r", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<shred::Mask> m = shred::decode_mask(c.line, 3);
    ASSERT_EQ(m.has_value(), c.bits.has_value()) << c.line;
    if (!m) continue;
    std::vector<bool> bits(3, m->base);
    for (std::uint64_t r : m->flipped) bits[r] = !m->base;
    EXPECT_EQ(bits, *c.bits) << c.line;
    EXPECT_EQ(m->ones(), static_cast<std::uint64_t>(std::count(bits.begin(), bits.end(), true))) << c.line;
  }
  // A mask of any length costs what its line lists.
  const auto huge = shred::decode_mask("-5,5", UINT64_MAX);
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->ones(), UINT64_MAX - 1);
}

// Values nest as deep as the JSON reader reads, counting the array around
// an "A" root, the arrays and objects of the tree and what a leaf holds.
TEST(ShredDecode, NestsExactlyAsDeepAsTheReader) {
  const auto arrays = [](std::size_t n) { return repeat("A\n1\n", n); };
  const std::string leaf = "L\njson\n|1";
  EXPECT_TRUE(shred::decode("HVSHR V\n" + arrays(127) + leaf));
  EXPECT_FALSE(shred::decode("HVSHR V\n" + arrays(128) + leaf));
  EXPECT_TRUE(shred::decode("HVSHR A 1\n" + arrays(126) + leaf));
  EXPECT_FALSE(shred::decode("HVSHR A 1\n" + arrays(127) + leaf));
  EXPECT_TRUE(shred::decode("HVSHR V\n" + arrays(125) + "L\njson\n|[[1]]"));
  EXPECT_FALSE(shred::decode("HVSHR V\n" + arrays(126) + "L\njson\n|[[1]]"));
  EXPECT_FALSE(shred::decode("HVSHR V\n" + arrays(126) + "L\nconst\t[[1]]"));
  EXPECT_FALSE(shred::decode("HVSHR V\n" + arrays(126) + "L\ndict\t1\t[[1]]\n|0"));
  // A listed value too deep for its place refuses only when a cell uses it.
  EXPECT_TRUE(shred::decode("HVSHR V\n" + arrays(126) + "L\ndict\t2\t[[1]]\t1\n|1"));
  EXPECT_FALSE(shred::decode("HVSHR V\n" + repeat("O\n1\n\"k\"\t*\n", 127) + "L\njson\n|[1]"));
  EXPECT_TRUE(shred::decode("HVSHR V\n" + repeat("O\n1\n\"k\"\t*\n", 126) + "L\njson\n|[1]"));
  // Empty arrays open nothing below them.
  EXPECT_TRUE(shred::decode("HVSHR V\n" + arrays(126) + "A\n0\nA\n\nA\n\nE"));

  const std::optional<json::Value> deepest = shred::decode("HVSHR V\n" + arrays(127) + leaf);
  ASSERT_TRUE(deepest);
  EXPECT_TRUE(json::parse(json::to_string(*deepest)));
}

// Nullable nodes over nullable nodes add no nesting, only wire depth: a
// tree may hold as many nodes on one path as the deepest honest value
// needs, and no more, so recursion stays bounded whatever the wire says.
TEST(ShredDecode, BoundsTheTreeDepth) {
  EXPECT_TRUE(shred::decode("HVSHR V\n" + repeat("N\n+\n", 255) + "L\njson\n|1"));
  EXPECT_FALSE(shred::decode("HVSHR V\n" + repeat("N\n+\n", 256) + "L\njson\n|1"));
  EXPECT_FALSE(shred::decode("HVSHR V\n" + repeat("N\n+\n", 1'000'000) + "L\njson\n|1"));
  EXPECT_FALSE(shred::decode("HVSHR V\n" + repeat("A\n1\n", 1'000'000) + "L\njson\n|1"));
  EXPECT_FALSE(shred::decode("HVSHR V\n" + repeat("O\n1\n\"k\"\t*\n", 500'000) + "E"));
  // The deepest honest shape: a nullable node above each of 127 levels.
  EXPECT_TRUE(shred::decode("HVSHR V\n" + repeat("N\n+\nA\n1\n", 127) + "N\n*\nE"));
}

// Hostile wires: counts far past what the text holds, constants, listed
// values and affixes repeated into billions of values, nullable chains that
// move the same values once per level, and truncations. Each is refused in
// little memory.
TEST(ShredDecode, RefusesHostileWiresInBoundedMemory) {
  std::vector<std::string> hostile = {
      "HVSHR A 18446744073709551615\nL\nconst\t0",
      "HVSHR A 100000000\nL\nconst\t0",
      "HVSHR A 18446744073709551615\nN\n*\nE",
      "HVSHR A 18446744073709551615\nN\n-0\nE",
      "HVSHR A 18446744073709551615\nO\n0",
      "HVSHR A 1000000000\nO\n1\n\"k\"\t*\nL\nconst\t1",
      "HVSHR A 18446744073709551615\nO\n1\n\"k\"\t+\nE",
      "HVSHR V\nO\n18446744073709551615\n\"k\"\t*\nE",
      "HVSHR V\nO\n4000000000\n\"k\"\t*\nE",
      "HVSHR V\nA\n18446744073709551615\nL\nconst\t1",
      "HVSHR V\nA\n18446744073709551615\nN\n*\nE",
      "HVSHR A 3\nA\n18446744073709551615,18446744073709551615,2\nE",
      "HVSHR A 18446744073709551615\nA\n1\nE",
      "HVSHR A 18446744073709551615\nL\njson\n|1|2",
      "HVSHR V\nL\ndict\t18446744073709551615\t1",
      "HVSHR V\n" + repeat("N\n+\n", 1'000'000) + "L\njson\n|1",
      "HVSHR V\n" + repeat("A\n1\n", 1'000'000) + "E",
  };
  // One long constant copied into every value.
  std::string elements = "0";
  for (int i = 1; i < 8000; ++i) elements += ",0";
  hostile.push_back("HVSHR A 100000\nL\nconst\t[" + elements + "]");
  hostile.push_back("HVSHR A 100000\nO\n1\n\"k\"\t*\nL\nconst\t[" + elements + "]");
  // One long listed value named by many short cells.
  hostile.push_back("HVSHR A 100000\nL\ndict\t1\t[" + elements + "]\n" + repeat("|0", 100000));
  // A long affix around many empty cells.
  hostile.push_back("HVSHR A 100000\nL\naffix\t\"" + std::string(16000, 'p') + "\"\t\"\"\n" + repeat("|", 100000));
  // A long key in every record.
  hostile.push_back("HVSHR A 500000\nO\n1\n\"" + std::string(1000, 'k') + "\"\t*\nL\nconst\t1");
  // Nullable nodes, one null each, over the same 700,000 values, 250 levels
  // deep: each level would move every value once more.
  hostile.push_back("HVSHR A 700000\n" + repeat("N\n+0\n", 250) + "L\nconst\t0");
  // Every cut of a good wire at a line end.
  const std::string good = "HVSHR A 3\nO\n2\n\"id\"\t*\n\"name\"\t-1\nL\njson\n|1|2|3\nN\n+1\nL\nstr\n|a";
  for (std::size_t at = good.find('\n'); at != std::string::npos; at = good.find('\n', at + 1)) {
    hostile.push_back(good.substr(0, at));
    hostile.push_back(good.substr(0, at + 1));
  }
  ASSERT_TRUE(shred::decode(good));

  const std::string request =
      "{\"wire\":" + json::quote(hostile.front()) + ",\"hash\":\"" + std::string(64, '0') + "\"}";
  const int status = test::in_capped_child(100u << 20, [&] {
    for (std::size_t i = 0; i < hostile.size(); ++i)
      if (shred::decode(hostile[i]) || codecs::decode(hostile[i])) return 1 + static_cast<int>(i % 100);
    return test::call_export(hv_verify, request) == R"({"ok":false})" ? 0 : 101;
  });
  EXPECT_EQ(status, 0);
}

TEST(ShredDecode, DecodesWithinTheBudgetWhatFitsIt) {
  // The same shapes as the hostile wires, small enough for the budget.
  EXPECT_EQ(shred::decode("HVSHR A 100000\nL\nconst\t0")->array_items().size(), 100000u);
  EXPECT_EQ(shred::decode("HVSHR A 1000\n" + repeat("N\n+0\n", 250) + "L\nconst\t0")->array_items().size(), 1000u);
  EXPECT_EQ(shred::decode("HVSHR A 100000\nO\n0")->array_items().size(), 100000u);
  // Many records times many keys, each key on a few records: records are
  // built from the keys they have, never by asking every key.
  std::string wide = "HVSHR A 200000\nO\n100000\n";
  for (int i = 0; i < 100000; ++i) wide += "\"k" + std::to_string(i) + "\"\t+" + std::to_string(i) + "\n";
  for (int i = 0; i < 100000; ++i) wide += "L\nconst\t" + std::to_string(i) + "\n";
  const std::optional<json::Value> records = shred::decode(wide);
  ASSERT_TRUE(records);
  EXPECT_EQ(records->array_items().size(), 200000u);
  EXPECT_EQ(json::to_string(records->array_items()[99999]), R"({"k99999":99999})");
  EXPECT_TRUE(records->array_items()[100000].members().empty());
}

TEST(ShredVerify, IsTheSecondDecoder) {
  ASSERT_GE(codecs::decoders().size(), 2u);
  EXPECT_EQ(codecs::decoders()[1].format, "HVSHR");
  const std::string wire = "HVSHR A 3\nO\n2\n\"id\"\t*\n\"name\"\t-1\nL\njson\n|1|2|3\nN\n+1\nL\nstr\n|a";
  const std::string source = R"([{"name":"a","id":1},{"id":2},{"id":3,"name":null}])";
  EXPECT_TRUE(certificate::verify(wire, certificate::certify(source)));
  EXPECT_FALSE(certificate::verify(wire, certificate::certify(R"([{"id":1},{"id":2},{"id":3}])")));
  // A broken tree is judged by its own text.
  const std::string broken = "HVSHR V\nE";
  EXPECT_TRUE(certificate::verify(broken, certificate::hash(broken)));
}

// Random values, each shredded at random by the test writer, decode back to
// themselves and verify against their certificate.
TEST(ShredRoundTrip, RandomValuesVerify) {
  test::writers::Rng rng(20240613);
  for (int i = 0; i < 4000; ++i) {
    const json::Value generated = test::writers::random_value(rng, 1 + i % 6);
    const std::string source = json::to_string(generated);
    const json::Value value = test::parse(source);  // as the reader holds it
    const std::string wire = test::writers::shred_wire(value, rng, test::writers::chance(rng, 50));
    const std::optional<json::Value> back = shred::decode(wire);
    ASSERT_TRUE(back) << source << "\n" << wire;
    ASSERT_TRUE(*back == value) << source << "\n" << wire << "\n" << json::to_string(*back);
    const std::string cert = certificate::certify(source);
    ASSERT_TRUE(certificate::verify(wire, cert)) << wire;
    if (i % 40 == 0) {
      const std::string request = "{\"wire\":" + json::quote(wire) + ",\"hash\":\"" + cert + "\"}";
      ASSERT_EQ(test::call_export(hv_verify, request), R"({"ok":true})") << wire;
    }
  }
}

}  // namespace
