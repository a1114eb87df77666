/*
 * Checks the "[fl]" decoder against fixed wire/text pairs, then checks in a memory-capped child
 * that a wire whose output would grow huge is refused by both frontlines::decode and
 * codecs::decode.
 */
#include <gtest/gtest.h>

#include "support/support.h"

#include <optional>
#include <string>

#include "codecs/frontlines.h"
#include "codecs/registry.h"

using namespace hv;

namespace {

// Each entry is a count, one space, then a suffix: the line keeps that many leading characters of
// the previous decoded line and appends the suffix. "2 ricot" after "apple" gives "apricot", and
// "1  c" after "a b" gives "a c". A count of 2^64-1 is accepted; one more is refused.
TEST(FrontlinesDecode, ReadsTheFormatsExamples) {
  const struct {
    std::string_view wire;
    std::optional<std::string_view> text;
  } cases[] = {
      {"[fl]\n0 apple\n2 ricot\n0 banana\n3 dana", "apple\napricot\nbanana\nbandana"},
      {"[fl]\n0 h\xc3\xa9llo\n2 y", "h\xc3\xa9llo\nh\xc3\xa9y"},  // characters, not bytes
      {"[fl]\n0 ab\n9 c", "ab\nabc"},                         // more than there is keeps it all
      {"[fl]\n0 a\n0 ", "a\n"},
      {"[fl]\n0 ", ""},
      {"[fl]\n+01 x\n+1 y z", "x\nxy z"},
      {"[fl]\n0 a b\n1  c", "a b\na c"},
      {"[fl]\n0 a\r\n2 b", "a\r\na\rb"},
      {"[fl]\n18446744073709551615 x", "x"},
      {"[fl]\n18446744073709551616 x", std::nullopt},
      {"[fl]\nabc", std::nullopt},
      {"[fl]\n-1 x", std::nullopt},
      {"[fl]\n x", std::nullopt},
      {"[fl]\n1x y", std::nullopt},
      {"[fl]\n0 a\n", std::nullopt},  // a final line feed leaves an empty entry
      {"[fl]\n0 a\n\n0 b", std::nullopt},
      {"[fl]\n", std::nullopt},
      {"[fl]", std::nullopt},
      {"[fl] \n0 a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(frontlines::decode(c.wire), c.text) << c.wire;
}

TEST(FrontlinesDecode, RefusesRepeatedLongLinesInBoundedMemory) {
  // One 100 KB line shared in full by 10,000 entries of eight bytes.
  std::string wire = "[fl]\n0 " + std::string(100000, 'x');
  // Each "999999 " entry keeps the whole previous 100,000-byte line. Full output would be about
  // 10,001 × 100,000 bytes, roughly 1 GB, far past the 100 MiB cap.
  for (int i = 0; i < 10000; ++i) wire += "\n999999 ";
  // The child returns 0 only when both decoders refuse the wire.
  const int status = test::in_capped_child(100u << 20, [&] { return frontlines::decode(wire) || codecs::decode(wire) ? 1 : 0; });
  EXPECT_EQ(status, 0);
}

}  // namespace
