#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "core/tokens.h"
#include "offload/marker.h"
#include "offload/stub_floor.h"

using namespace hv;

namespace {

using Lines = std::vector<std::vector<std::string>>;  // header first

const std::string kBracket = "[900 bytes offloaded, content table (2 of 2 rows, 3 fields), call resolve]\n";

// The preview of `lines` with its columns in the order `order`.
std::string preview_of(const Lines& lines, const std::vector<std::size_t>& order) {
  std::string p = kBracket;
  for (std::size_t r = 0; r < lines.size(); ++r) {
    if (r) p += '\n';
    for (std::size_t k = 0; k < order.size(); ++k) p += (k ? "\t" : "") + lines[r][order[k]];
  }
  return p;
}

// Tables whose cells meet every way cl100k_base joins a cell to a tab or a
// line feed: letters a tab joins ("\treturn"), digits and punctuation it does
// not, punctuation a line feed joins, contractions, and characters other than
// ASCII, carriage returns and runs of blanks inside cells.
TEST(StubFloor, HoldsInEveryColumnOrderAndStaysClose) {
  const Lines cases[] = {
      {{"name", "state", "pid"}, {"nginx", "running", "1234"}, {"postgres", "sleeping", "98765"}},
      {{"kw", "n", "end"}, {"return", "1234567", "x)"}, {"else", "-5", "{\"a\":1}"}, {"if", "3.14", "50%"}},
      {{"a.b", "c_d", "e"}, {"don't", "'s", "a,b"}, {"x\xC3\xA9x", "x\xE6\x97\xA5\xE6\x9C\xACx", "--flag"}},
      {{"t", "u", "v", "w"}, {"a\rb", "a  b", "a\xC2\xA0" "b", "Hello"}, {"...", "(", "]", "World!"}},
      {{"only"}, {"one"}, {"column."}, {"123"}},
  };
  const TokenCounter& cl100k = Tiktoken();
  const std::string marker = offload::marker_for(std::string(offload::marker_id_len, '0'));
  for (const Lines& lines : cases) {
    SCOPED_TRACE(lines[1][0]);
    std::vector<std::size_t> order(lines[0].size());
    std::iota(order.begin(), order.end(), 0);
    const std::optional<std::size_t> floor = offload::cl100k_stub_floor(preview_of(lines, order), marker, cl100k, SIZE_MAX);
    ASSERT_TRUE(floor);
    std::size_t least = SIZE_MAX;
    do {
      const std::string preview = preview_of(lines, order);
      EXPECT_EQ(offload::cl100k_stub_floor(preview, marker, cl100k, SIZE_MAX), floor);
      least = std::min(least, cl100k.count(preview + "\n" + marker));
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_LE(*floor, least);
    // The floor gives up at most a token for each line's first and last cell.
    EXPECT_GE(*floor + 2 * lines.size(), least);
  }
}

TEST(StubFloor, StopsOnceAboveTheLimit) {
  const Lines lines = {{"name", "state"}, {"nginx", "running"}, {"postgres", "sleeping"}, {"redis", "stopped"}};
  const TokenCounter& cl100k = Tiktoken();
  const std::string preview = preview_of(lines, {0, 1});
  const std::string marker = offload::marker_for(std::string(offload::marker_id_len, '0'));
  const std::size_t whole = *offload::cl100k_stub_floor(preview, marker, cl100k, SIZE_MAX);
  const std::optional<std::size_t> early = offload::cl100k_stub_floor(preview, marker, cl100k, 20);
  ASSERT_TRUE(early);
  EXPECT_GT(*early, 20u);
  EXPECT_LE(*early, whole);
}

// A cell that is empty, or begins or ends with a blank or a character
// other than ASCII, may run together with its neighbours: no floor.
TEST(StubFloor, NoFloorWhereCellsRunTogether) {
  const TokenCounter& cl100k = Tiktoken();
  const std::string marker = offload::marker_for(std::string(offload::marker_id_len, '0'));
  for (const std::string cell : {"", " a", "a ", "\xC3\xA9t\xC3\xA9", "a\xC2\xA0", "\ra", "a\r"}) {
    SCOPED_TRACE(cell);
    EXPECT_FALSE(offload::cl100k_stub_floor(preview_of({{"x", "y"}, {"ok", cell}}, {0, 1}), marker, cl100k, SIZE_MAX));
    EXPECT_FALSE(offload::cl100k_stub_floor(preview_of({{"x", cell}, {"ok", "ok"}}, {0, 1}), marker, cl100k, SIZE_MAX));
  }
  EXPECT_FALSE(offload::cl100k_stub_floor(preview_of({{"x"}, {"ok"}}, {0}), " " + marker, cl100k, SIZE_MAX));
}

// A preview handed over a line at a time, or all lines at once, has the
// floor of the whole preview; and none where the whole has none or a part
// does not end a line.
TEST(StubFloor, PartsGiveTheFloorOfTheWholePreview) {
  const TokenCounter& cl100k = Tiktoken();
  const std::string marker = offload::marker_for(std::string(offload::marker_id_len, '0'));
  const Lines cases[] = {
      {{"name", "state", "pid"}, {"nginx", "running", "1234"}, {"postgres", "sleeping", "98765"}},
      {{"kw", "n", "end"}, {"return", "1234567", "x)"}, {"else", "-5", "{\"a\":1}"}, {"if", "3.14", "50%"}},
      {{"only"}, {"one"}, {"column."}, {"123"}},
      {{"x", "y"}, {"ok", " a"}},
      {{"x", "y"}, {"ok", ""}},
  };
  for (const Lines& lines : cases) {
    SCOPED_TRACE(lines[1].back());
    std::vector<std::size_t> order(lines[0].size());
    std::iota(order.begin(), order.end(), 0);
    const std::string preview = preview_of(lines, order);
    const std::optional<std::size_t> whole = offload::cl100k_stub_floor(preview, marker, cl100k, SIZE_MAX);
    const std::string first = preview.substr(0, preview.find('\n') + 1);
    const std::string table = preview.substr(first.size()) + "\n";
    offload::StubFloorOfParts at_once(cl100k), by_line(cl100k);
    at_once.lines(table);
    for (std::size_t at = 0; at < table.size();) {
      const std::size_t end = table.find('\n', at) + 1;
      by_line.lines(std::string_view(table).substr(at, end - at));
      at = end;
    }
    EXPECT_EQ(at_once.finish(first, marker), whole);
    EXPECT_EQ(by_line.finish(first, marker), whole);
    if (whole) {
      EXPECT_LE(*whole, cl100k.count(preview + "\n" + marker));
    }
  }
  offload::StubFloorOfParts unended(cl100k);
  unended.lines("name\tstate\nnginx\trunning");
  EXPECT_FALSE(unended.finish(kBracket, marker));
  EXPECT_FALSE(offload::StubFloorOfParts(cl100k).finish(kBracket, marker));
}

}  // namespace
