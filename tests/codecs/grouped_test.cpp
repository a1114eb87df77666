#include "codecs/grouped.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <variant>

#include "codecs/budget.h"
#include "codecs/registry.h"
#include "codecs/text_fixtures.h"
#include "engine/certificate.h"
#include "support/support.h"

using namespace hv;

namespace {

constexpr std::optional<std::string_view> kNone;

TEST(GroupedEncode, WritesGoldenWires) {
  const struct {
    std::string_view text;
    std::optional<std::string_view> wire;
  } cases[] = {
      // One directory, a final line feed: flag 1, one directory line.
      {"a/b/x\na/b/y\na/b/z\n", "HVGRP 1\na/b/\n\tx\n\ty\n\tz"},
      {"a/x\nb/y\nc/z", kNone},  // every line a directory of its own
      {"a/x\na/y\nb/z", "HVGRP 0\na/\n\tx\n\ty\nb/\n\tz"},
      // A directory that comes back is written again.
      {"a/x\nb/y\na/z", "HVGRP 0\na/\n\tx\nb/\n\ty\na/\n\tz"},
      // A name without "/" takes the empty directory, which the first line
      // writes as an empty directory line.
      {"x\na/y\na/z", "HVGRP 0\n\n\tx\na/\n\ty\n\tz"},
      {"x\ny\nz\n", kNone},  // no "/" at all
      {"a/x\n\na/y", kNone},  // an empty line
      {"a/x\na/y\na/z\n\n", kNone},  // two final line feeds leave an empty line
      {"a/x\ta\na/y\na/z", kNone},  // a tab outside search output
      {"a/x\na/y", kNone},  // fewer than three lines
      {"", kNone},
      {"\n", kNone},
      // Carriage returns stay inside their entries.
      {"a/x\r\na/y\r\na/z\r\n", "HVGRP 1\na/\n\tx\r\n\ty\r\n\tz\r"},
      // Search output: the directory is that of the path before the first
      // ":", so a ":" in the matched text changes nothing.
      {"src/a.c:1:x: y/z\nsrc/a.c:20:q\nlib/b.c:3:w\n",
       "HVGRP 1\nsrc/\n\ta.c:1:x: y/z\n\ta.c:20:q\nlib/\n\tb.c:3:w"},
      {"a.c:1:x\na.c:2:y\nb.c:3:z", "HVGRP 0\n\n\ta.c:1:x\n\ta.c:2:y\n\tb.c:3:z"},
      {"src/a.c:1:x\tx\nsrc/a.c:2:\nsrc/b.c:3:z", "HVGRP 0\nsrc/\n\ta.c:1:x\tx\n\ta.c:2:\n\tb.c:3:z"},
      {"src/a.c:1:x\nsrc/a.c-2-y\nsrc/b.c:3:z", kNone},  // one line is not a hit
      {"a/x\na/y\na/z:1:q", kNone},  // a hit among listed paths
      {"src/a.c::x\nsrc/a.c:2:y\nsrc/b.c:3:z", kNone},  // no digits between the colons
      // A search path that begins with a tab: its directory line would read
      // back as an entry.
      {"\tsrc/a:1:x\n\tsrc/a:2:y\n\tsrc/b:3:z", kNone},
      // Unicode names pass through as bytes.
      {"d\xc3\xa9j\xc3\xa0/\xe6\x97\xa5\nd\xc3\xa9j\xc3\xa0/\xf0\x9f\x99\x82\nx/y",
       "HVGRP 0\nd\xc3\xa9j\xc3\xa0/\n\t\xe6\x97\xa5\n\t\xf0\x9f\x99\x82\nx/\n\ty"},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> wire = grouped::encode(c.text);
    EXPECT_EQ(wire, c.wire) << c.text;
    if (wire) {
      EXPECT_EQ(grouped::decode(*wire), c.text) << c.text;
    }
  }
}

// decodes_to compares the drawn text with the expected one piece by piece:
// true only for the whole text, false at a byte off anywhere, for a prefix,
// for the text going on, and for a wire decode refuses.
TEST(GroupedDecode, DecodesToExactlyTheTextDecodeGives) {
  const std::string_view wire = "HVGRP 1\na/b/\n\tx\n\ty\nc/\n\tz";
  ASSERT_EQ(grouped::decode(wire), "a/b/x\na/b/y\nc/z\n");
  const struct {
    std::string_view wire, text;
    bool want;
  } cases[] = {
      {wire, "a/b/x\na/b/y\nc/z\n", true},
      {wire, "b/b/x\na/b/y\nc/z\n", false},
      {wire, "a/b/x\na/c/y\nc/z\n", false},
      {wire, "a/b/x\na/b/y\nc/z\r", false},
      {wire, "a/b/x\na/b/y\nc/z", false},
      {wire, "a/b/x\na/b/y\nc/z\n\n", false},
      {wire, "", false},
      {"HVGRP 2\na/\n\tx", "a/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(grouped::decodes_to(c.wire, c.text), c.want) << c.text;
}

TEST(GroupedDecode, ReadsAnyBodyAfterAValidFirstLine) {
  const struct {
    std::string_view wire;
    std::optional<std::string_view> text;
  } cases[] = {
      {"HVGRP 0", ""},
      {"HVGRP 1", "\n"},
      {"HVGRP 0\n", ""},
      {"HVGRP 1 ", kNone},
      {"HVGRP 2", kNone},
      {"HVGRP\n\tx", kNone},
      {"hvgrp 0\n\tx", kNone},
      {"HVGRP 0\r\n\tx", kNone},
      {"", kNone},
      {"HVGRP 0\n\tx\n\ty", "x\ny"},        // entries before any directory
      {"HVGRP 0\na/\n\tx\n\n\ty", "a/x\ny"},  // an empty line clears the directory
      {"HVGRP 0\na/\nb/\n\tx", "b/x"},        // the last directory line counts
      {"HVGRP 1\na/\n\t\n\t", "a/\na/\n"},     // empty entries list the directory
      {"HVGRP 0\na/", ""},                    // a directory with no entries
  };
  for (const auto& c : cases) EXPECT_EQ(grouped::decode(c.wire), c.text) << c.wire;
}

// Generated listings and search output: random unicode names, with and
// without a final line feed, with carriage returns; every one that shares a
// directory is encoded, decodes back and verifies; one with an empty line is
// refused.
TEST(GroupedEncode, RoundTripsGeneratedText) {
  std::mt19937 rng(12);
  int encoded = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> dirs;
    for (int i = 0; i < 4; ++i) {
      std::string d = rng() % 2 ? "/" : "";
      for (int depth = 1 + static_cast<int>(rng() % 3); depth > 0; --depth) d += test::random_name(rng) + "/";
      dirs.push_back(d);
    }
    const bool grep = round % 3 == 0;
    const bool crlf = round % 5 == 0;
    std::string text;
    const int lines = 3 + static_cast<int>(rng() % 30);
    for (int i = 0; i < lines; ++i) {
      if (i > 0) text += crlf ? "\r\n" : "\n";
      text += dirs[rng() % dirs.size()] + test::random_name(rng);
      if (grep) text += ":" + std::to_string(rng() % 500) + ":" + test::random_name(rng) + " " + test::random_name(rng);
    }
    if (round % 2 == 0) text += crlf ? "\r\n" : "\n";

    const std::optional<std::string> wire = grouped::encode(text);
    // With four directories and at least five lines some directory repeats.
    if (lines >= 5) {
      EXPECT_TRUE(wire) << text;
    }
    if (!wire) continue;
    ++encoded;
    EXPECT_EQ(grouped::decode(*wire), text);
    EXPECT_TRUE(certificate::verify(*wire, certificate::certify(text)));

    const std::size_t cut = text.find('\n');
    EXPECT_FALSE(grouped::encode(text.substr(0, cut + 1) + "\n" + text.substr(cut + 1)));
  }
  EXPECT_GT(encoded, 250);
}

// Real listings of this machine through hv_compress and hv_verify: find and
// grep -rn output compresses as listings and verifies; ls -laR output (an
// empty line between folders) is no listing and stays as it is.
TEST(GroupedEncode, RealListingsCompressAndVerify) {
  for (std::string_view file : {"tool_outputs/find_usr_include.txt", "text/find_rayon_core.txt", "text/grep_rn.txt"}) {
    const std::string block = test::data_file(file);
    ASSERT_TRUE(grouped::encode(block)) << file;
    const test::Compressed c = test::compress_and_verify(block);
    EXPECT_EQ(c.kind, "compressed") << file;
    EXPECT_EQ(c.transform, "grouped") << file;
    EXPECT_TRUE(c.verifies) << file;
  }
  const std::string ls = test::data_file("text/ls_laR.txt");
  EXPECT_FALSE(grouped::encode(ls));
  const test::Compressed c = test::compress_and_verify(ls);
  EXPECT_NE(c.transform, "grouped");
  if (c.kind != "verbatim") {
    EXPECT_TRUE(c.verifies);
  }
}

// One directory line repeated under a million empty entries: the output
// passes the decode bound and the wire is refused, in bounded memory.
TEST(GroupedDecode, RefusesOutputPastTheDecodeBound) {
  std::string wire = "HVGRP 0\n" + std::string(64 << 10, 'd');
  for (int i = 0; i < 4096; ++i) wire += "\n\t";
  ASSERT_GT(std::size_t{4096} * (64 << 10), codecs::DecodeBudget(wire.size()).limit());
  EXPECT_EQ(test::in_capped_child(std::size_t{100} << 20,
                                  [&] {
                                    if (grouped::decode(wire)) return 1;
                                    return certificate::verify(wire, certificate::certify("x")) ? 2 : 0;
                                  }),
            0);

  // The same directory under fewer entries stays within the bound.
  std::string fits = "HVGRP 0\n" + std::string(64 << 10, 'd');
  for (int i = 0; i < 64; ++i) fits += "\n\t";
  const auto text = grouped::decode(fits);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->size(), 64 * (std::size_t{64} << 10) + 63);
}

TEST(GroupedDecode, IsInTheVerificationList) {
  const std::string text = "a/x\na/y\na/z\n";
  const auto decoded = codecs::decode(*grouped::encode(text));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(std::get<std::string>(*decoded), text);
}

}  // namespace
