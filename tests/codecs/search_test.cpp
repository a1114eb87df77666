#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>

#include "codecs/search.h"
#include "offload/preview.h"
#include "offload/store.h"
#include "round_trip.h"
#include "support/support.h"
#include "value_writers.h"

using namespace hv;

namespace {

std::optional<std::string> decode(std::string_view wire) { return search::decode(wire); }

std::string fixture(std::string_view name) {
  std::ifstream in(std::filesystem::path(HV_SOURCE_DIR) / "tests" / "data" / "codecs" / name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SearchSplitMatch, RecognisesMatchLines) {
  const struct {
    std::string_view line;
    std::optional<search::Match> match;
  } cases[] = {
      {"src/a.rs:10:fn a", search::Match{"src/a.rs", "10", "fn a"}},
      {"a.py:007:", search::Match{"a.py", "007", ""}},                  // empty text, leading zeros kept
      {"./x:3:a: b:c", search::Match{"./x", "3", "a: b:c"}},           // the text keeps its colons
      {"src/a.rs:1:x\r", search::Match{"src/a.rs", "1", "x\r"}},       // and its carriage return
      {"my file.rs:1:x", std::nullopt},                                // a space in the path
      {"Makefile:1:x", std::nullopt},                                  // no "/" or "."
      {":1:x", std::nullopt},
      {"a.rs::x", std::nullopt},  // empty line number
      {"a.rs:1a:x", std::nullopt},
      {"a.rs:12", std::nullopt},  // no second colon
      {"a.rs-11-  body", std::nullopt},
      {"6a2898f:src/a.rs:8:x", std::nullopt},  // git grep over a revision
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = search::split_match(c.line);
    ASSERT_EQ(got.has_value(), c.match.has_value()) << c.line;
    if (!got) continue;
    EXPECT_EQ(got->path, c.match->path) << c.line;
    EXPECT_EQ(got->line_number, c.match->line_number) << c.line;
    EXPECT_EQ(got->text, c.match->text) << c.line;
  }
  EXPECT_EQ(search::grep_path("a.b:"), "a.b");
  EXPECT_EQ(search::grep_path("a.b"), std::nullopt);
}

TEST(HvgrepDecode, WorkedExamples) {
  const struct {
    std::string_view wire;
    std::optional<std::string_view> text;
  } cases[] = {
      {"HVGREP\t4\t2\t1\nM1V1P1M1\n--\n"
       "F\n0 src/a.rs\n8 \n4 b.rs\n"
       "R\n10\n3\n"
       "R\nfn a\nx\n"
       "R\n-11-  body",
       "src/a.rs:10:fn a\n--\nsrc/a.rs-11-  body\nsrc/b.rs:3:x"},
      // Two matches of one file share the path entry and the text.
      {"HVGREP\t2\t2\t0\nM2\nD\t1\nsrc/x.py\n0 0\nR\n1\n2\nC\tTODO\nR", "src/x.py:1:TODO\nsrc/x.py:2:TODO"},
      // A third value no entry takes is ignored; a third "M" entry fails.
      {"HVGREP\t2\t3\t0\nM2\nR\na.c\nb.c\nc.c\nR\n1\n2\n3\nC\tx\nR", "a.c:1:x\nb.c:2:x"},
      {"HVGREP\t3\t2\t0\nM3\nR\na.c\nb.c\nR\n1\n2\nC\tx\nR", std::nullopt},
      // Paths are shared in output order: here the "P" entry takes the first.
      {"HVGREP\t2\t1\t1\nP1M1\nR\nctx\nhit\nR\n9\nR\nt\nR\n: rest", "ctx: rest\nhit:9:t"},
      {"HVGREP\t1\t0\t1\nP2\nC\tp\nR\nR\nR\nx", std::nullopt},
      {"HVGREP\t1\t0\t0\nP1\nC\tp\nR\nR\nR", std::nullopt},  // a "P" entry beyond P
      // Nothing checks that the output looks like search output.
      {"HVGREP\t1\t1\t0\tmore\nM1\nC\t\nC\t\nC\t\nR", "::"},
      {"HVGREP\t0\t0\t0\n\nR\nR\nR\nR\nnot read", ""},
      {"HVGREP\t1\t0\t0\nV1\nR\nR\nR\nR", std::nullopt},  // the verbatim line is a column head
      {"HVGREP\t0\t0\t0\n\nR\nR\nR", std::nullopt},        // the rest column is missing
      {"HVGREP\t0\t0\n\nR\nR\nR\nR", std::nullopt},
      {"HVGREP 0 0 0\n\nR\nR\nR\nR", std::nullopt},
      {"HVGREP\t0\t0\t0\nT0\nR\nR\nR\nR", std::nullopt},
      // M + P past 2^64 - 1 is refused, not wrapped to a path column of 0.
      {"HVGREP\t0\t18446744073709551615\t1\n\nR\nC\t\nC\t\nC\t", std::nullopt},
      {"HVGREP\t0\t1\t18446744073709551615\n\nR\nC\t\nC\t\nC\t", std::nullopt},
  };
  for (const auto& c : cases) {
    if (!c.text) {
      EXPECT_FALSE(decode(c.wire)) << c.wire;
      continue;
    }
    test::expect_round_trip(decode, c.wire, *c.text);
  }
}

// Five matches in three files (other lines ignored), under several budgets.
TEST(SearchLocationMap, CutsToTheBudget) {
  const std::string text =
      "src/a.rs:10:fn a\nsrc/a.rs-11-ctx\nsrc/a.rs:22:x\nsrc/b.rs:3:y\n--\nsrc/a.rs:40:z\nlib/c.py:7:w";
  const struct {
    std::size_t budget;
    std::string_view map;
  } cases[] = {
      {200, "5 matches in 3 files:\nsrc/a.rs: 10, 22, 40\nsrc/b.rs: 3\nlib/c.py: 7"},
      {40, "5 matches in 3 files:\nsrc/a.rs: 10, 22, +1 more\n+2 more files"},
      {30, "5 matches in 3 files:\nsrc/a.rs: 10, +2 more\n+2 more files"},
      {20, "5 matches in 3 files:\n+3 more files"},
      {0, "5 matches in 3 files:\n+3 more files"},
      // The sum up to "40" lands exactly on the budget: it is shown.
      {40 + 1, "5 matches in 3 files:\nsrc/a.rs: 10, 22, 40\n+2 more files"},
  };
  for (const auto& c : cases) EXPECT_EQ(search::location_map(text, c.budget), c.map) << c.budget;
  EXPECT_EQ(std::string_view("5 matches in 3 files:").size(), 21u);

  EXPECT_EQ(search::location_map("src/a.rs:1:x", 200), std::nullopt);
  EXPECT_EQ(search::location_map("", 200), std::nullopt);
  EXPECT_EQ(search::location_map("src/a.rs:5:x\nsrc/a.rs:5:x", 200), "2 matches in 1 files:\nsrc/a.rs: 5, 5");
  // A carriage return stays in the text part: the map is that of the text
  // without them.
  EXPECT_EQ(search::location_map("src/a.rs:5:x\r\nsrc/b.rs:6:\r\n", 200),
            "2 matches in 2 files:\nsrc/a.rs: 5\nsrc/b.rs: 6");
}

// Real search output of this machine: grep -rn over /usr/include with and
// without context lines (the same matches, so the same map), and git grep.
TEST(SearchLocationMap, RealGrepOutput) {
  const std::string plain = fixture("grep_rn.txt");
  const std::string context = fixture("grep_rn_context.txt");
  const std::string git = fixture("git_grep.txt");
  const std::string_view cut =
      "23 matches in 14 files:\n./file/file.h: 150, 151\n./linux/timerfd.h: 14, 32\n./linux/mount.h: 65\n"
      "./linux/videodev2.h: 1119\n./linux/dvb/dmx.h: 285\n./linux/dma-heap.h: 18, +1 more\n+8 more files";
  EXPECT_EQ(search::location_map(plain, 160), cut);
  EXPECT_EQ(search::location_map(context, 160), cut);
  EXPECT_EQ(search::location_map(context, 1000),
            "23 matches in 14 files:\n./file/file.h: 150, 151\n./linux/timerfd.h: 14, 32\n./linux/mount.h: 65\n"
            "./linux/videodev2.h: 1119\n./linux/dvb/dmx.h: 285\n./linux/dma-heap.h: 18, 19\n"
            "./linux/eventpoll.h: 18, 23\n./linux/inotify.h: 11, 72\n./linux/perf_event.h: 1261\n"
            "./linux/signalfd.h: 13, 17\n./x86_64-linux-gnu/bits/fcntl-linux.h: 84, 85, 144\n"
            "./x86_64-linux-gnu/sys/mount.h: 266\n./valgrind/vki/vki-nanomips-linux.h: 144\n"
            "./asm-generic/fcntl.h: 62, 63");
  EXPECT_EQ(search::location_map(git, 160),
            "8 matches in 3 files:\nsrc/codecs/budget.cpp: 8, 15\nsrc/codecs/budget.h: 2, 16, 24\n"
            "src/codecs/columnar.cpp: 204, 206, 209");
  EXPECT_EQ(search::location_map(git, 40), "8 matches in 3 files:\nsrc/codecs/budget.cpp: 8, +1 more\n+2 more files");

  // The same outputs written as HVGREP wires decode back and verify.
  test::value_writers::Rng rng(7);
  for (const std::string* text : {&plain, &context, &git})
    for (int i = 0; i < 20; ++i) test::expect_round_trip(decode, test::value_writers::write_hvgrep(*text, rng), *text);
}

// An offloaded search output is previewed by its match map.
TEST(SearchLocationMap, PreviewsOffloadedSearchOutput) {
  const std::string context = fixture("grep_rn_context.txt");
  ASSERT_EQ(context.size(), 3568u);
  const std::string map = *search::location_map(context, 178);  // 5% of 3568 is 178
  const std::string head = "[3568 bytes offloaded, match map, call resolve for the matched lines]\n";
  EXPECT_EQ(offload::preview(context), head + map);

  const Store store;
  const OffloadResult result = store.offload(context);
  ASSERT_TRUE(std::holds_alternative<Offloaded>(result));
  const Offloaded& off = std::get<Offloaded>(result);
  EXPECT_EQ(off.stub.substr(0, head.size() + map.size()), head + map);
  EXPECT_TRUE(test::verifies(off.stub, context));
  // Fewer than two matches: the next preview kind applies.
  EXPECT_EQ(offload::preview("src/a.rs:1:only one match").find("match map"), std::string::npos);
}

TEST(HvgrepDecode, RefusesBlowUpsInBoundedMemory) {
  const std::string long_value(4000, 'x');
  const std::string wires[] = {
      "HVGREP\t18446744073709551615\t18446744073709551615\t0\nM18446744073709551615\nC\tp\nC\t1\nC\tt\nR",
      "HVGREP\t10000000\t10000000\t0\nM10000000\nC\t" + long_value + "\nC\t1\nC\tt\nR",
      "HVGREP\t10000000\t0\t10000000\nP10000000\nC\tp\nR\nR\nC\t" + long_value,
      [&] {
        std::string w = "HVGREP\t100000\t100000\t0\nM100000\nD\t1\n" + long_value + "\n";
        for (int j = 0; j < 100000; ++j) w += "0 ";
        return w + "\nC\t1\nC\tt\nR";
      }(),
      "HVGREP\t18446744073709551615\t0\t0\nV18446744073709551615\nx",
      "HVGREP\t1\t18446744073709551615\t1\nM1\nR\na",
      "HVGREP\t0\t18446744073709551615\t1\n\nR\nC\t\nC\t\nC\t",
  };
  for (const std::string& wire : wires) {
    const int status = test::in_capped_child(100u << 20, [&] {
      if (search::decode(wire)) return 1;
      return test::call_export(hv_verify, test::verify_request(wire, "")) == R"({"ok":false})" ? 0 : 2;
    });
    EXPECT_EQ(status, 0) << wire.substr(0, 80);
  }
}

}  // namespace
