#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "json/atom.h"
#include "json/reader.h"
#include "offload/block.h"
#include "offload/content_table.h"

using namespace hv;

namespace {

// The table below the bracketed line, or nothing.
std::optional<std::string> table_of(const std::string& text) {
  auto preview = offload::content_table(text);
  if (!preview) return std::nullopt;
  return preview->substr(preview->find('\n') + 1);
}

std::string header_of(const std::string& text) {
  const auto t = table_of(text);
  return t ? t->substr(0, t->find('\n')) : "<none>";
}

std::string bracket(std::size_t n, std::size_t shown, std::size_t rows, std::size_t fields) {
  std::string more = shown < rows ? ", " + std::to_string(rows - shown) + " more rows" : "";
  return "[" + std::to_string(n) + " bytes offloaded, content table (" + std::to_string(shown) + " of " +
         std::to_string(rows) + " rows" + more + ", " + std::to_string(fields) +
         " fields), call resolve (select=field=value for one record) for omitted fields and full detail]\n";
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ContentTable, WholePreview) {
  const std::string text = R"([{"id":1,"name":"a","ok":true},{"id":2,"name":"b","ok":false}])";
  EXPECT_EQ(offload::content_table(text), bracket(text.size(), 2, 2, 3) + "id\tname\tok\n1\ta\ttrue\n2\tb\tfalse");
}

TEST(ContentTable, Eligibility) {
  const struct {
    std::string text;
    bool table;
  } cases[] = {
      {R"([{"a":1},{"a":2},{"a":3},"x","y","z","w"])", false},
      {R"([{"a":1},{"a":2},3,4])", true},
      {R"([{"a":1}])", false},
      {R"([{"a":1},{"a":2},3,4,5])", false},
      {R"({"a":[{"a":1},{"a":2}]})", false},
      {R"([{"a":1},{"a":2})", false},
      // No recordable field: nulls, arrays and deeper nesting give no cell.
      {R"([{"a":null,"b":[1],"c":{"d":{"e":1}}},{}])", false},
      {R"([{"avatar_url":"x"},{"sha":"y"}])", false},
  };
  for (const auto& c : cases) EXPECT_EQ(offload::content_table(c.text).has_value(), c.table) << c.text;
}

TEST(ContentTable, DroppedFieldsAndNesting) {
  const std::string row =
      R"({"_links":{"self":"s"},"avatar_url":"u","html_URL":"h","node_id":"n","sha":"x","Shape":"q",)"
      R"("title":"t","user":{"deep":{"x":1},"id":7,"login":"me","tags":["a"]}})";
  EXPECT_EQ(table_of("[" + row + "," + row + "]"), "title\tuser.id\tuser.login\nt\t7\tme\nt\t7\tme");
}

TEST(ContentTable, CellTexts) {
  EXPECT_EQ(table_of(R"([{"a":"x\ty\nz\r","b":1.50},{"a":"","b":-0.0}])"), "a\tb\nx y z\r\t1.50\n\t-0.0");

  // Missing cells stay empty, so tabs stand side by side or at either end.
  EXPECT_EQ(table_of(R"([{"a":1,"b":2,"c":3},{"b":4},{"a":5,"c":6}])"), "a\tb\tc\n1\t2\t3\n\t4\t\n5\t\t6");

  const struct {
    std::string json;
    std::optional<std::string> cell;
  } scalars[] = {
      {"true", "true"}, {"false", "false"}, {"1e+5", "1e+5"}, {R"("a\tb\nc\r")", "a b c\r"},
      {"null", std::nullopt}, {"[1]", std::nullopt}, {"{}", std::nullopt},
  };
  for (const auto& s : scalars) EXPECT_EQ(offload::render_scalar(*json::parse(s.json)), s.cell) << s.json;
}

TEST(ContentTable, WidthLimitCountsCharacters) {
  // 160 characters pass, 161 drop the column wherever they occur; the count
  // is in characters, so 160 two-byte characters (320 bytes) still pass.
  auto text = [](const std::string& wide) {
    return R"([{"k":1,"w":"x"},{"k":2,"w":")" + wide + R"("}])";
  };
  EXPECT_EQ(header_of(text(repeat("a", 160))), "k\tw");
  EXPECT_EQ(header_of(text(repeat("\u00e9", 160))), "k\tw");
  EXPECT_EQ(header_of(text(repeat("\u00e9", 159) + "\u4e2d")), "k\tw");
  EXPECT_EQ(header_of(text(repeat("a", 161))), "k");
  EXPECT_EQ(header_of(text(repeat("\u00e9", 161))), "k");
  EXPECT_EQ(header_of(R"([{"w":")" + repeat("a", 161) + R"("},{"w":"b"}])"), "<none>");
}

TEST(ContentTable, ColumnOrder) {
  // a in every row; b and c in two rows, b with more distinct values; d and
  // e in one row each, tied in everything but the name.
  const std::string text = R"([{"a":1,"c":1,"e":1},{"a":2,"b":1,"c":1},{"a":3,"b":2,"d":1}])";
  EXPECT_EQ(header_of(text), "a\tb\tc\td\te");

  std::string wide = "[";
  for (int r = 0; r < 2; ++r) {
    wide += r ? ",{" : "{";
    for (int f = 0; f < 20; ++f) wide += (f ? ",\"f" : "\"f") + std::to_string(10 + f) + "\":" + std::to_string(f);
    wide += "}";
  }
  wide += "]";
  const auto preview = offload::content_table(wide);
  ASSERT_TRUE(preview);
  EXPECT_TRUE(preview->starts_with(bracket(wide.size(), 2, 2, 16))) << *preview;
  EXPECT_TRUE(preview->ends_with("\n0\t1\t2\t3\t4\t5\t6\t7\t8\t9\t10\t11\t12\t13\t14\t15")) << *preview;
}

TEST(ContentTable, DistinctCellsAreTheirRenderedTexts) {
  // Every field is in every row, so distinct cells order the columns: p has
  // 21; q (short texts) and r (long ones) 20 each, both with tabs turned into
  // blanks; t 2; s 1, its three spellings rendering alike.
  std::string text = "[";
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i % 20);
    const char* const s[] = {R"(x\ty)", "x y", R"(x\ny)"};
    text += std::string(i ? "," : "") + R"({"s":")" + s[i % 3] + R"(","t":")" + (i % 2 ? "a" : "b") +
            R"(","r":"a longer text with a tab\there )" + n + R"(","q":"v\t)" + n + R"(","p":")" +
            std::to_string(i % 21) + "\"}";
  }
  text += "]";
  EXPECT_EQ(header_of(text), "p\tq\tr\tt\ts");
}

TEST(ContentTable, SameFieldNameFromTwoMembers) {
  // a.b the member and b inside a record the same name: the later cell wins
  // in the row and both count, so a.b (count 2) leads 0c (count 1).
  EXPECT_EQ(table_of(R"([{"a":{"b":"n1"},"a.b":"t1"},{"0c":"x"}])"), "a.b\t0c\nt1\t\n\tx");
}

// Rows {"kk":"<92 x>"} (line 92 bytes, header 2), padded with a dropped
// field in the first row to exactly n bytes; after s rows the table holds
// 2 + 93 s bytes.
std::string padded_rows(std::size_t rows, std::size_t n) {
  const std::string row = R"({"kk":")" + repeat("x", 92) + R"("})";
  std::string text = "[";
  for (std::size_t i = 0; i < rows; ++i) text += (i ? "," : "") + row;
  text += "]";
  const std::string pad_open = R"(,"url":")", pad_close = "\"";
  const std::size_t fixed = text.size() + pad_open.size() + pad_close.size();
  if (fixed > n) {
    ADD_FAILURE() << fixed << " > " << n;
    return text;
  }
  const std::size_t at = 1 + row.size() - 1;  // before the first row's closing brace
  text.insert(at, pad_open + repeat("p", n - fixed) + pad_close);
  EXPECT_EQ(text.size(), n);
  return text;
}

TEST(ContentTable, RowBudget) {
  const struct {
    std::size_t n, shown;
  } cases[] = {
      {5124, 10},   // budget 1024: 2 + 11 * 93 = 1025 does not fit
      {5125, 11},   // budget 1025
      {10000, 21},  // budget 2000: 2 + 21 * 93 = 1955, 22 rows would be 2048
  };
  for (const auto& c : cases) {
    const std::string text = padded_rows(45, c.n);
    const auto preview = offload::content_table(text);
    ASSERT_TRUE(preview) << c.n;
    EXPECT_TRUE(preview->starts_with(bracket(c.n, c.shown, 45, 1))) << preview->substr(0, 160);
    EXPECT_EQ(preview->size() - preview->find('\n') - 1, 2 + 93 * c.shown) << c.n;
  }
}

TEST(ContentTable, FirstRowTooLongLeavesTheHeader) {
  // Two rows of 16 cells of 150 bytes: about 5000 bytes, so the budget is
  // 1024 and a row line takes about 2400.
  std::string row = "{", header;
  for (char f = 'a'; f < 'a' + 16; ++f) {
    row += std::string(f > 'a' ? "," : "") + "\"" + f + "\":\"" + repeat(std::string(1, f), 150) + "\"";
    header += std::string(f > 'a' ? "\t" : "") + f;
  }
  row += "}";
  const std::string text = "[" + row + "," + row + "]";
  EXPECT_EQ(offload::content_table(text), bracket(text.size(), 0, 2, 16) + header);
}

TEST(ContentTable, DetectorVeto) {
  // A row whose first cell reads as a path:line claim puts a claim at the
  // start of a table line that the one-line original does not hold.
  std::string rows;
  for (int i = 0; i < 30; ++i) rows += R"(,{"a":"q)" + std::to_string(i) + R"(","b":1})";
  const std::string clean = "[" + rows.substr(1) + "]";
  const std::string claim = R"([{"a":"src/x.rs:9:y","b":1})" + rows + "]";
  ASSERT_GE(clean.size(), 512u);
  EXPECT_TRUE(offload::content_table(clean));
  EXPECT_TRUE(offload::covers_content(clean));
  EXPECT_FALSE(offload::content_table(claim));
  EXPECT_FALSE(offload::covers_content(claim));
  EXPECT_FALSE(offload::covering_preview(claim));
}

// A block prices its stub on the table before the detector gate's check:
// that table must be the one the gate then lets stand, or none at all.
TEST(ContentTable, BlockPreviewBeforeTheGateIsTheGatedPreviewOrAVetoedOne) {
  std::string rows;
  for (int i = 0; i < 30; ++i) rows += R"(,{"a":"q)" + std::to_string(i) + R"(","b":1})";
  struct Case {
    std::string text;
    bool vetoed;
  };
  const Case cases[] = {
      {"[" + rows.substr(1) + "]", false},
      {R"([{"a":"src/x.rs:9:y","b":1})" + rows + "]", true},
      {"[ " + rows.substr(1) + " ]", false},  // not canonical
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    const std::optional<json::Value> value = json::parse(c.text);
    ASSERT_TRUE(value);
    const offload::Block block(c.text, *value);
    const std::optional<std::string> before = block.unchecked_preview();
    ASSERT_TRUE(before);
    EXPECT_EQ(block.covering_preview(), c.vetoed ? std::nullopt : before);
    EXPECT_EQ(block.covering_preview(), offload::covering_preview(c.text));
    EXPECT_EQ(block.unchecked_preview(), before);  // the gate leaves it as it was
  }
}

TEST(ContentTable, CoveringUsesCanonicalText) {
  // Canonical JSON drops the blanks and sorts the keys, so the table and its
  // byte count are those of the canonical text.
  std::string loose = "[ ", canonical = "[";
  for (int i = 0; i < 40; ++i) {
    loose += std::string(i ? ", " : "") + R"({ "name" : "n)" + std::to_string(i) + R"(", "id" : )" +
             std::to_string(i) + " }";
    canonical += std::string(i ? "," : "") + R"({"id":)" + std::to_string(i) + R"(,"name":"n)" +
                 std::to_string(i) + "\"}";
  }
  loose += " ]";
  canonical += "]";
  ASSERT_EQ(atom::canonicalize(*json::parse(loose)), canonical);
  ASSERT_GE(canonical.size(), 512u);
  EXPECT_EQ(offload::covering_preview(loose), offload::content_table(canonical));
  EXPECT_TRUE(offload::covering_preview(loose)->starts_with("[" + std::to_string(canonical.size()) + " bytes"));
  EXPECT_TRUE(offload::covers_content(loose));
  EXPECT_FALSE(offload::covers_content("not json"));
  EXPECT_FALSE(offload::covering_preview(R"({"a":1})"));
}

// The unranked table handed over in parts is the unranked table: its first
// line returned, then every other line, each with its line feed, in parts
// of whole lines; and the same nothing where that has none.
TEST(ContentTable, UnrankedTableInPartsIsTheWholeTable) {
  std::string records = "[";
  for (int i = 0; i < 12000; ++i)
    records += std::string(i ? "," : "") + R"({"id":)" + std::to_string(i) + R"(,"name":"service-)" +
               std::to_string(i * 7) + R"(","state":"running","tags":{"zone":"eu-)" + std::to_string(i % 5) + "\"}}";
  records += "]";
  std::string wide = "{";  // 17 fields of equal counts: the cut falls among them
  for (char f = 'a'; f < 'a' + 17; ++f) wide += std::string(f > 'a' ? "," : "") + "\"" + f + "\":1";
  wide += "}";
  const struct {
    std::string text;
    std::size_t canonical_len, parts;  // parts at least
  } cases[] = {
      {records, records.size(), 1},
      {records, 40 * records.size(), 2},  // a budget for every row: the table is handed in parts
      {R"([{"a":1},{"a":2}])", 600, 1},
      {R"({"a":[1,2]})", 600, 0},
      {"[" + wide + "," + wide + "]", 600, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40) + " " + std::to_string(c.canonical_len));
    const std::optional<json::Value> value = json::parse(c.text);
    ASSERT_TRUE(value);
    std::string lines;
    std::size_t parts = 0;
    const auto first = offload::unranked_content_table_lines(*value, c.canonical_len, [&](std::string_view part) {
      EXPECT_TRUE(part.ends_with('\n'));
      lines += part;
      ++parts;
    });
    const auto whole = offload::unranked_content_table_of(*value, c.canonical_len);
    ASSERT_EQ(first.has_value(), whole.has_value());
    if (!whole) continue;
    ASSERT_EQ(first->has_value(), whole->has_value());
    EXPECT_GE(parts, c.parts);
    if (!*whole) {
      EXPECT_EQ(parts, 0u);
      continue;
    }
    EXPECT_EQ(**first + lines, **whole + "\n");
  }
}

TEST(ContentTable, OffloadFloor) {
  // 511 canonical bytes are below the floor whatever the table; 512 are not.
  for (std::size_t n : {511u, 512u}) {
    const std::string fixed = R"([{"a":"","b":1},{"a":"b"}])";
    const std::string text = "[" + repeat(R"({"a":"b"},)", 48) + R"({"a":")" +
                             repeat("z", n - fixed.size() - 480) + R"(","b":1},{"a":"b"}])";
    ASSERT_EQ(text.size(), n);
    ASSERT_TRUE(offload::content_table(text));
    EXPECT_EQ(offload::covers_content(text), n == 512) << n;
    EXPECT_EQ(offload::covering_preview(text).has_value(), n == 512) << n;
  }
}

}  // namespace
