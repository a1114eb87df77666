/*
 * Tests how offloaded text is summarized: size-scaled budgets, per-file diff summaries with counts
 * and signature lines, JSON indexes and content tables, and an 80-character head for anything
 * else. A Block must preview exactly as its canonical text does, whether it is built from text,
 * from a parsed value, as plain text, or after freeing its value.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/atom.h"
#include "json/reader.h"
#include "offload/block.h"
#include "offload/marker.h"
#include "offload/preview.h"

using namespace hv;

namespace {

TEST(Preview, Budgets) {
  // Both budgets scale with size over a floor: the preview budget is n/20 with at least 160, the
  // digest budget n/4 with at least 400; 4019 gives 200 and 1004, rounding down.
  const std::pair<std::size_t, std::pair<std::size_t, std::size_t>> cases[] = {
      {0, {160, 400}}, {1000, {160, 400}}, {2000, {160, 500}}, {4000, {200, 1000}}, {20000, {1000, 5000}}, {4019, {200, 1004}}};
  for (const auto& [n, b] : cases) {
    EXPECT_EQ(offload::preview_budget(n), b.first) << n;
    EXPECT_EQ(offload::digest_budget(n), b.second) << n;
  }
}

// Two hunks of one file; the "---" and "+++" header lines are not counted, but "++" inside a hunk
// counts as an added line, giving +3 -1.
const char* const kPatch =
    "diff --git a/src/store.py b/src/store.py\n"
    "index 1..2 100644\n"
    "--- a/src/store.py\n"
    "+++ b/src/store.py\n"
    "@@ -1,4 +1,6 @@ class Store {\n"
    "+    def resolve(self):\n"
    "+        return None\n"
    "++\n"
    "-    pass\n"
    "@@ -9,2 +11,2 @@ class Store {\n";

TEST(Preview, DiffSummaryOfOnePatch) {
  const auto files = offload::file_changes(kPatch);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].path, "a/src/store.py");
  EXPECT_EQ(files[0].added, 3u);
  EXPECT_EQ(files[0].removed, 1u);
  // The hunk context "class Store {" shows once though both hunks carry it; at budget 20 both
  // signatures fold into "+2 more".
  EXPECT_EQ(files[0].render(1000), "a/src/store.py  +3 -1  class Store {, def resolve(self):");
  EXPECT_EQ(files[0].render(20), "a/src/store.py  +3 -1, +2 more");

  // Carriage returns before each line feed must not change the summary.
  std::string crlf;
  for (char c : std::string(kPatch)) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  const auto again = offload::file_changes(crlf);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].render(1000), files[0].render(1000));

  const std::string text = kPatch;
  EXPECT_EQ(offload::preview(text), "[" + std::to_string(text.size()) +
                                        " bytes offloaded, diff summary, call resolve for the full patch]\n"
                                        "a/src/store.py  +3 -1  class Store {, def resolve(self):");
}

TEST(Preview, SignatureTest) {
  // Builds a one-file patch with a single added line and returns the signatures taken from it.
  const auto sigs = [](const std::string& added) {
    return offload::file_changes("diff --git x y\n+" + added + "\n")[0].signatures;
  };
  EXPECT_TRUE(sigs("public def").empty());
  EXPECT_EQ(sigs("#include <x>"), std::vector<std::string>{"#include <x>"});
  EXPECT_EQ(sigs("   export default function f() {"), std::vector<std::string>{"export default function f() {"});
  EXPECT_EQ(sigs("static public async fn go()"), std::vector<std::string>{"static public async fn go()"});
  EXPECT_TRUE(sigs("defer()").empty());
  // A "diff --git" that does not start a line opens no file.
  EXPECT_TRUE(offload::file_changes("x diff --git a b\n+fn a()\n").empty());
}

TEST(Preview, ManyFilesUnderSmallBudget) {
  std::string patch;
  for (int i = 0; i < 40; ++i)
    patch += "diff --git a/f" + std::to_string(i) + ".rs b/f\n@@ -1 +1 @@ fn number_" + std::to_string(i) + "()\n+x\n";
  const auto files = offload::file_changes(patch);
  ASSERT_EQ(files.size(), 40u);
  // Forty files under a budget of 160: the listed lines stay within 160 bytes and the rest
  // collapse into one count, so 6 files are shown.
  const std::string summary = offload::diff_summary(files, 160);
  EXPECT_EQ(summary.substr(0, summary.find('\n')), "a/f0.rs  +1 -0, +1 more");
  const std::string tail = summary.substr(summary.rfind('\n') + 1);
  EXPECT_EQ(tail, "+34 more files");
  EXPECT_LE(summary.size() - tail.size() - 1, 160u);
}

TEST(Preview, JsonIndexAndKeyList) {
  EXPECT_EQ(offload::key_list({"alpha", "beta", "gamma"}, 100), "alpha, beta, gamma");
  // "alpha, beta" is 11 bytes, within 12; at budget 3 the first key still shows though it alone
  // exceeds the budget.
  EXPECT_EQ(offload::key_list({"alpha", "beta", "gamma"}, 12), "alpha, beta, +1 more");
  EXPECT_EQ(offload::key_list({"alpha", "beta", "gamma"}, 3), "alpha, +2 more");

  const std::string mixed = R"(["s",{"b":1,"a":2},"t"])";  // one object: no content table
  // Fields follow the order in the text, b before a.
  EXPECT_EQ(offload::preview(mixed), "[" + std::to_string(mixed.size()) +
                                         " bytes offloaded, json index, values omitted, call resolve for any value]\n"
                                         "array of 3 objects, fields: b, a");
  EXPECT_TRUE(offload::preview("[1,2,3]").ends_with("\narray of 3 values"));
  EXPECT_TRUE(offload::preview("[]").ends_with("\narray of 0 values"));
  EXPECT_TRUE(offload::preview(R"({"x":1,"y":[]})").ends_with("\nobject with 2 fields: x, y"));
  // A JSON string gets no index; the head preview counts the 15 bytes including both quotes.
  EXPECT_EQ(offload::preview("\"just a string\""), "[15 bytes offloaded, preview: \"just a string\" ...]");
}

// The stores preview a block from its value, in the key order of its
// canonical JSON, without parsing the canonical text again: the preview is
// that of the canonical text, whatever order the text stores its keys in.
TEST(Preview, OfABlockIsThePreviewOfItsCanonicalText) {
  // Forty objects with keys out of order, a nested object and an escaped tab, enough rows to draw
  // a content table.
  std::string rows = "[ ";
  for (int i = 0; i < 40; ++i)
    rows += std::string(i ? ", " : "") + R"({"z":)" + std::to_string(i) + R"(, "m":{"y":"a\tb","b":)" +
            std::to_string(i % 3) + R"(,"a":null}, "a":"x)" + std::to_string(i % 7) + "\"}";
  rows += " ]";
  const std::string texts[] = {
      rows,                                      // content table with nested fields
      R"(["s",{"b":1,"a":2},"t"])",               // json index of an array
      R"({"x":1,"b":[],"a":{"d":1,"c":2}})",      // json index of an object
      "plain text, not JSON at all",              // head of the text
      R"("a string\nwith a line feed")",
      R"([{"m.b":"member","m":{"b":"nested"}},{"m.b":"member","m":{"b":"nested"}}])",
  };
  for (const std::string& text : texts) {
    // The reference is the preview of the canonical text; each Block built from text, from a
    // parsed value or as plain text must match it.
    const std::string expected = offload::preview(offload::canonical_of(text));
    EXPECT_EQ(offload::preview(offload::Block(text)), expected) << text;
    if (const auto value = json::parse(text)) {
      EXPECT_EQ(offload::preview(offload::Block(text, *value)), expected) << text;
    } else {
      EXPECT_EQ(offload::preview(offload::Block::plain(text)), expected) << text;
    }
  }
  // Where a nested field and a member share a name, the one later in key
  // order fills the cell: "m" < "m.b", so the member's value shows.
  const std::string shared = R"([{"m.b":"member","m":{"b":"nested"}},{"m.b":"member","m":{"b":"nested"}}])";
  EXPECT_TRUE(offload::preview(offload::Block(shared)).ends_with("\nm.b\nmember\nmember"));
}

// A block whose value is freed as its canonical JSON is written answers as
// a block that kept it: canonical text, tables before and after the gate,
// preview and value, with or without its table worked out first.
TEST(Preview, OfABlockThatFreedItsValueIsTheSame) {
  // Compact rows and an object of forty members, each holding an array with a nested object.
  std::string rows = "[";
  for (int i = 0; i < 40; ++i)
    rows += std::string(i ? "," : "") + R"({"z":)" + std::to_string(i) + R"(,"m":{"b":)" + std::to_string(i % 3) +
            R"(},"a":"x)" + std::to_string(i % 7) + "\"}";
  rows += "]";
  std::string members = "{";
  for (int i = 0; i < 40; ++i) members += std::string(i ? "," : "") + "\"key" + std::to_string(i) + "\":[1,{\"v\":2}]";
  members += "}";
  // The third text puts an object with a colon-laden path string ahead of the rows; the fourth is
  // a short mixed array.
  const std::string texts[] = {rows, members, R"([{"a":"src/x.rs:9:y"},)" + rows.substr(1), R"([1,"two",[3]])"};
  for (const std::string& text : texts) {
    for (const bool table_wanted : {false, true}) {
      SCOPED_TRACE(text.substr(0, 40) + (table_wanted ? " (table first)" : ""));
      const std::optional<json::Value> kept = json::parse(text);
      std::optional<json::Value> freed = json::parse(text);
      ASSERT_TRUE(kept && freed);
      const offload::Block expected(text, *kept);
      offload::Block block(text, *freed);
      block.write_canonical_releasing(*freed, table_wanted);
      // Writing the canonical text releases the caller's value, leaving it null, yet every answer
      // below must match the block that kept its value.
      EXPECT_TRUE(freed->is_null());
      EXPECT_EQ(block.canonical(), expected.canonical());
      EXPECT_EQ(block.unchecked_preview(), expected.unchecked_preview());
      EXPECT_EQ(block.covering_preview(), expected.covering_preview());
      EXPECT_EQ(offload::preview(block), offload::preview(expected));
      ASSERT_TRUE(block.value());
      EXPECT_EQ(*block.value(), *kept);
      // Taking the canonical text yields exactly what atom::canonicalize makes of the kept value.
      EXPECT_EQ(std::string_view(block.take_canonical()), atom::canonicalize(*kept));
    }
  }
}

TEST(Preview, HeadTakesEightyCharacters) {
  std::string e;
  // One hundred two-byte characters make 200 bytes, of which the 80-character head is the first
  // 160 bytes, so no character is split.
  for (int i = 0; i < 100; ++i) e += "\xc3\xa9";
  const std::string p = offload::preview(e);
  EXPECT_EQ(p, "[200 bytes offloaded, preview: " + e.substr(0, 160) + " ...]");
  // CR LF inside the head is kept as it is.
  EXPECT_EQ(offload::preview("ab\r\ncd"), "[6 bytes offloaded, preview: ab\r\ncd ...]");
}

}  // namespace
