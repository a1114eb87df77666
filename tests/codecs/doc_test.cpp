#include <gtest/gtest.h>

#include "support/support.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "codecs/columnar.h"
#include "codecs/doc.h"
#include "codecs/nested.h"
#include "codecs/norm.h"
#include "codecs/registry.h"
#include "engine/admit.h"
#include "engine/certificate.h"
#include "halvorn.h"
#include "json/atom.h"
#include "json/reader.h"
#include "json/writer.h"
#include "nested_records.h"

using namespace hv;

namespace {

using test::parse;

// A counter that answers with a function of the text.
class FakeCounter final : public TokenCounter {
 public:
  explicit FakeCounter(std::function<std::size_t(std::string_view)> f) : f_(std::move(f)) {}
  std::size_t count(std::string_view text) const override { return f_(text); }

 private:
  std::function<std::size_t(std::string_view)> f_;
};

std::optional<Encoded> encode(std::string_view json_text, const TokenCounter& counter = ByteCounter()) {
  return Doc().try_encode(parse(json_text), counter);
}

std::optional<std::string> decode_compact(std::string_view wire) {
  const auto v = doc::decode(wire);
  return v ? std::optional<std::string>(json::to_string(*v)) : std::nullopt;
}

bool verifies(const std::string& wire, const std::string& source) {
  return test::call_export(hv_verify, "{\"wire\":" + json::quote(wire) + ",\"hash\":\"" +
                                          certificate::certify(source) + "\"}") == R"({"ok":true})";
}

// The entry lines of a wire (literal "L key", table "T key mode column"),
// the tables left out.
std::string entries(const std::string& wire) {
  std::string out;
  std::istringstream lines(wire);
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    if (line.starts_with("L\t")) {
      out += "L " + line.substr(2, line.find('\t', 2) - 2) + "|";
    } else if (line.starts_with("T\t")) {
      std::istringstream fields(line);
      std::string tag, key, mode, column, k;
      std::getline(fields, tag, '\t');
      std::getline(fields, key, '\t');
      std::getline(fields, mode, '\t');
      std::getline(fields, column, '\t');
      std::getline(fields, k, '\t');
      out += "T " + key + " " + mode + " " + column + "|";
      for (int i = std::stoi(k); i > 0; --i) std::getline(lines, line);
    }
  }
  return out;
}

std::string objects(int n, const std::string& inner) {
  std::string s = "{";
  for (int i = 0; i < n; ++i) s += std::string(i ? "," : "") + "\"k" + std::to_string(i) + "\":" + inner;
  return s + "}";
}

const std::string kRows = R"([{"n":"a","v":1},{"n":"b","v":2},{"n":"c","v":3}])";

TEST(DocEncode, WritesATableEntry) {
  const auto enc = encode("{\"items\":" + kRows + "}");
  ASSERT_TRUE(enc);
  EXPECT_EQ(enc->wire, "HVDOC 1\nT\t\"items\"\ta\t\t6\nHVNEST 3 0 2\n\"n\"\t\"v\"\nsj\na\t1\nb\t2\nc\t3");
  EXPECT_EQ(json::to_string(enc->decoded), "{\"items\":" + kRows + "}");
  const Doc doc{};
  EXPECT_EQ(doc.id(), "doc");
  EXPECT_TRUE(doc.trusted());
}

TEST(DocEncode, ChoosesEachMembersEntry) {
  const std::string rows = "\"r\":" + kRows + ",";
  const struct {
    std::string value;
    std::string_view entries;  // or "" for no candidate
  } cases[] = {
      {"{" + rows + "\"o\":" + objects(7, R"({"a":1,"b":"x"})") + "}", "T \"r\" a |L \"o\"|"},
      {"{" + rows + "\"o\":" + objects(8, R"({"a":1,"b":"x"})") + "}", "T \"r\" a |T \"o\" o \"key\"|"},
      {"{" + rows + "\"v\":" + objects(8, R"("2026-01-01")") + "}", "T \"r\" a |T \"v\" v |"},
      {"{" + rows + "\"one\":[{\"a\":1}],\"mixed\":[{\"a\":1},2,{\"a\":3}],\"s\":\"x\"}",
       "T \"r\" a |L \"one\"|L \"mixed\"|L \"s\"|"},
      // The key column steers clear of the inner objects' keys.
      {"{\"o\":" + objects(8, R"({"key":1,"_key":"x"})") + "}", "T \"o\" o \"__key\"|"},
      {"{\"one\":[{\"a\":1}],\"s\":\"x\"}", ""},
      {"{}", ""},
      {kRows, ""},
      {"3", ""},
  };
  for (const auto& c : cases) {
    const auto enc = encode(c.value);
    EXPECT_EQ(enc ? entries(enc->wire) : "", c.entries) << c.value;
    if (enc) {
      EXPECT_EQ(atom::canonicalize(enc->decoded), atom::canonicalize(parse(c.value))) << c.value;
    }
  }
}

// A document past a megabyte: its wire moves into a larger reservation on
// the way, and each entry reads as it does in a document of its own member.
TEST(DocEncode, WritesLargeDocumentsEntryByEntry) {
  std::string value = "{";
  std::string expected;
  const int groups = 300;
  for (int g = 0; g < groups; ++g) {
    const std::string tk = "t" + std::to_string(g);
    std::string rows = "[";
    for (int j = 0; j < 200; ++j)
      rows += std::string(j ? "," : "") + "{\"n\":\"name-" + std::to_string(g) + "-" + std::to_string(j) + "\",\"v\":" +
              std::to_string(j) + "}";
    rows += "]";
    // A table entry, a literal, and a member whose table is dropped for its
    // longer text.
    const std::string literal = json::quote(std::string(2000, static_cast<char>('a' + g % 26)));
    const std::string dropped = R"([{"a":1},{"b":2}])";
    value += std::string(g ? "," : "") + "\"" + tk + "\":" + rows + ",\"l" + std::to_string(g) + "\":" + literal +
             ",\"d" + std::to_string(g) + "\":" + dropped;
    const auto alone = encode("{\"" + tk + "\":" + rows + "}");
    ASSERT_TRUE(alone);
    expected += "\n" + alone->wire.substr(std::string("HVDOC 1\n").size());
    expected += "\nL\t\"l" + std::to_string(g) + "\"\t" + literal;
    expected += "\nL\t\"d" + std::to_string(g) + "\"\t" + dropped;
  }
  value += "}";
  const auto enc = encode(value);
  ASSERT_TRUE(enc);
  ASSERT_GT(enc->wire.size(), std::size_t(1) << 20);
  EXPECT_TRUE(enc->wire == "HVDOC " + std::to_string(3 * groups) + expected);
  EXPECT_TRUE(Doc().try_encode_checked(parse(value), ByteCounter()));
}

TEST(DocEncode, WeighsTablesWithItsCounter) {
  // Records with a side field, which both table encoders take.
  std::string records = "[";
  for (int i = 0; i < 6; ++i)
    records += std::string(i ? "," : "") + "{\"id\":" + std::to_string(i) +
               ",\"tags\":[{\"k\":\"a\",\"v\":1},{\"k\":\"b\",\"v\":2},{\"k\":\"c\",\"v\":3}]}";
  records += "]";
  const std::string value = "{\"x\":" + records + "}";
  const json::Value rows = parse(records);
  const auto nest = Nested().try_encode(rows, ByteCounter());
  const auto normal = Normalize().try_encode(rows, ByteCounter());
  ASSERT_TRUE(nest && normal);
  ASSERT_NE(nest->wire.size(), normal->wire.size());
  const bool norm_shorter = normal->wire.size() < nest->wire.size();

  auto table_of = [](const std::optional<Encoded>& enc) {
    const std::size_t at = enc->wire.find('\n', enc->wire.find('\n') + 1) + 1;
    return enc->wire.substr(at);
  };
  // Equal counts: the shorter text.
  const auto tie = encode(value, FakeCounter([](std::string_view t) {
                            return t.starts_with("HVNEST") || t.starts_with("HVNORM") ? 1 : t.size();
                          }));
  ASSERT_TRUE(tie);
  EXPECT_EQ(table_of(tie), norm_shorter ? normal->wire : nest->wire);
  // Fewer tokens win over fewer bytes.
  const auto longer = encode(value, FakeCounter([norm_shorter](std::string_view t) -> std::size_t {
                               if (t.starts_with("HVNEST")) return norm_shorter ? 1 : 2;
                               if (t.starts_with("HVNORM")) return norm_shorter ? 2 : 1;
                               return t.size();
                             }));
  ASSERT_TRUE(longer);
  EXPECT_EQ(table_of(longer), norm_shorter ? nest->wire : normal->wire);
  // A table that costs what its JSON costs is not used, and a document
  // without a table is no candidate.
  EXPECT_FALSE(encode(value, FakeCounter([](std::string_view) { return 5; })));
}

TEST(DocDecode, ReadsWhatOtherProducersMayWrite) {
  const std::string table = "HVNEST 2 0 2\n\"a\"\t\"key\"\njs\n1\tx\n2\ty";
  const struct {
    std::string wire;
    std::string_view decoded;
  } cases[] = {
      {"HVDOC 0", "{}"},
      {"HVDOC0", "{}"},
      {"HVDOC\xe3\x80\x80+2 \nL\t\"a\"\t1\nL\t \"b\" \t [2] ", R"({"a":1,"b":[2]})"},
      // Only the mode's first character counts.
      {"HVDOC 1\nT\t\"o\"\tobject\t\"key\"\t5\n" + table, R"({"o":{"x":{"a":1},"y":{"a":2}}})"},
      {"HVDOC 1\nT\t\"o\"\ta\t\t5\n" + table, R"({"o":[{"a":1,"key":"x"},{"a":2,"key":"y"}]})"},
      {"HVDOC 1\nT\t\"o\"\tv\t\t5\nHVNEST 2 0 2\n\"key\"\t\"value\"\nsj\nx\t1\ny\t{}", R"({"o":{"x":1,"y":{}}})"},
      // A repeated key takes the later value at its first place.
      {"HVDOC 3\nL\t\"a\"\t1\nL\t\"b\"\t2\nL\t\"a\"\t3", R"({"a":3,"b":2})"},
      {"HVDOC 2\nT\t\"a\"\to\t\"key\"\t5\nHVNEST 2 0 2\n\"v\"\t\"key\"\njs\n1\tx\n2\tx\nL\t\"b\"\t0", R"({"a":{"x":{"v":2}},"b":0})"},
      // Tables may be HVNORM too.
      {"HVDOC 1\nT\t\"r\"\ta\t\t14\nHVNORM\t\"id\"\t1\n@main\t5\nHVNEST 2 0 1\n\"id\"\nj\n1\n2\n"
       "@side\t\"tags\"\ta\t\"_fk\"\t6\nHVNEST 3 0 2\n\"t\"\t\"_fk\"\nsj\nx\t1\ny\t1\nz\t2",
       R"({"r":[{"id":1,"tags":[{"t":"x"},{"t":"y"}]},{"id":2,"tags":[{"t":"z"}]}]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_compact(c.wire), c.decoded) << c.wire;
}

// decodes_to reads a text back member by member against an object: true
// for the object decode gives when the text lists its members in order, once
// each (as encode writes them); false for one member off, and for a text
// that lists them otherwise, although decode gives the same object.
TEST(DocDecode, DecodesToTheObjectItsEntriesListInOrder) {
  const std::string doc = "HVDOC 2\nL\t\"a\"\t1\nT\t\"o\"\ta\t\t5\nHVNEST 2 0 2\n\"a\"\t\"key\"\njs\n1\tx\n2\ty";
  const struct {
    std::string wire;
    std::string_view value;
    bool want;
  } cases[] = {
      {doc, R"({"a":1,"o":[{"a":1,"key":"x"},{"a":2,"key":"y"}]})", true},
      {doc, R"({"a":1,"o":[{"a":1,"key":"x"},{"a":2,"key":"z"}]})", false},
      {doc, R"({"a":1,"o":[{"a":1,"key":"x"}]})", false},
      {doc, R"({"a":1})", false},
      {doc, R"({"a":1,"o":[{"a":1,"key":"x"},{"a":2,"key":"y"}],"p":2})", false},
      {doc, R"([1])", false},
      {doc + "\n", R"({"a":1,"o":[{"a":1,"key":"x"},{"a":2,"key":"y"}]})", false},
      {doc, R"({"o":[{"a":1,"key":"x"},{"a":2,"key":"y"}],"a":1})", false},
      {"HVDOC 3\nL\t\"a\"\t1\nL\t\"b\"\t2\nL\t\"a\"\t3", R"({"a":3,"b":2})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(doc::decodes_to(c.wire, parse(c.value)), c.want) << c.wire << " / " << c.value;
  // What encode writes is read back to the object it was written from.
  const json::Value value = parse(R"({"a":1,"items":)" + kRows + R"(,"z":{"k":[true]}})");
  const std::optional<std::string> wire = doc::encode(value, ByteCounter());
  ASSERT_TRUE(wire);
  EXPECT_TRUE(doc::decodes_to(*wire, value)) << *wire;
}

TEST(DocDecode, RefusesMalformedTexts) {
  const std::string table = "HVNEST 2 0 2\n\"a\"\t\"key\"\njs\n1\tx\n2\ty";
  ASSERT_TRUE(decode_compact("HVDOC 1\nT\t\"o\"\to\t\"key\"\t5\n" + table));
  for (const std::string& wire : std::vector<std::string>{
           "HVDOC 0\n",
           "HVDOC 1\nL\t\"a\"\t1\n",
           "HVDOC 2\nL\t\"a\"\t1",
           "HVDOC 1 2\nL\t\"a\"\t1",
           "HVDOC\nL\t\"a\"\t1",
           "HVDOC -1\nL\t\"a\"\t1",
           "HVDOC 1\nX\t\"a\"\t1",
           "HVDOC 1\nLL\t\"a\"\t1",
           "HVDOC 1\nL",
           "HVDOC 1\nL\t\"a\"",
           "HVDOC 1\nL\ta\t1",
           "HVDOC 1\nL\t\"a\"\t1 2",
           "HVDOC 1\nT\t\"o\"\to\t\"key\"\t5\t\n" + table,  // five fields
           "HVDOC 1\nT\t\"o\"\to\t\"key\"\n" + table,       // three fields
           "HVDOC 1\nT\t\"o\"\t\t\"key\"\t5\n" + table,     // empty mode
           "HVDOC 1\nT\t\"o\"\tx\t\"key\"\t5\n" + table,    // unknown mode
           "HVDOC 1\nT\t\"o\"\to\t\t5\n" + table,           // mode o without a key column
           "HVDOC 1\nT\t\"o\"\to\t\"k\"\t5\n" + table,      // rows lack the key column
           "HVDOC 1\nT\t\"o\"\to\tkey\t5\n" + table,
           "HVDOC 1\nT\t\"o\"\to\t\"key\"\t6\n" + table,    // count past the end
           "HVDOC 1\nT\t\"o\"\to\t\"key\"\t4\n" + table,    // a table line left over
           "HVDOC 1\nT\t\"o\"\to\t\"key\"\t\n" + table,
           "HVDOC 1\nT\t\"o\"\tv\t\t5\n" + table,           // rows lack key and value
           // A key column holding a number.
           "HVDOC 1\nT\t\"o\"\to\t\"key\"\t5\nHVNEST 2 0 2\n\"a\"\t\"key\"\njj\n1\t1\n2\t\"y\"",
           "HVDOC 1\nT\t\"o\"\ta\t\t1\nnot a table",
       })
    EXPECT_FALSE(decode_compact(wire)) << wire;
}

std::string nested_arrays(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(DocDecode, KeepsResultsWithinTheReadersNestingLimit) {
  const int room = json::max_depth - 1;  // below the document object
  EXPECT_TRUE(doc::decode("HVDOC 1\nL\t\"a\"\t" + nested_arrays(room)));
  EXPECT_FALSE(doc::decode("HVDOC 1\nL\t\"a\"\t" + nested_arrays(room + 1)));
  // Mode "a": object, array and row take three levels before a cell.
  const auto table = [](int levels) {
    return "HVDOC 1\nT\t\"a\"\ta\t\t5\nHVNEST 2 0 1\n\"t\"\nj\n1\n" + nested_arrays(levels);
  };
  const auto deepest = doc::decode(table(json::max_depth - 3));
  ASSERT_TRUE(deepest);
  EXPECT_TRUE(json::parse(atom::canonicalize(*deepest)));
  EXPECT_FALSE(doc::decode(table(json::max_depth - 2)));
}

int in_100_mib(const std::function<int()>& body) {
  return test::in_capped_child(100u << 20, [&body] {
    try {
      return body();
    } catch (const std::bad_alloc&) {
      return 99;
    }
  });
}

// A document of a million members, inserted with replacement (a scan per
// insert would make it quadratic), with and without a bad last entry, and
// counts past the lines present. (Their time is measured in
// bench/codecs_bench.cpp.)
TEST(DocDecode, HostileWiresStayBounded) {
  std::string wide = "HVDOC 1000000";
  for (int i = 0; i < 1000000; ++i) wide += "\nL\t\"" + std::to_string(i % 999983) + "\"\t" + std::to_string(i);
  EXPECT_EQ(in_100_mib([&] {
              const auto v = doc::decode(wide);
              if (!v) return 1;
              const json::Object& o = v->members();
              return o.size() == 999983 && o[0].value.text() == "999983" ? 0 : 2;
            }),
            0);
  const std::string bad = wide + "x";
  const std::string counts = "HVDOC 18446744073709551615\nL\t\"a\"\t1";
  const std::string table_count = "HVDOC 1\nT\t\"a\"\ta\t\t18446744073709551615\nHVNEST 0 0 0\n\n";
  for (const std::string* w : {&bad, &counts, &table_count})
    EXPECT_EQ(in_100_mib([&] { return codecs::decode(*w) ? 1 : 0; }), 0) << w->substr(0, 40);
}

// ---- round trip ----

TEST(DocRoundTrip, GeneratedDocumentsVerify) {
  test::NestedRecords gen(3);
  const Doc doc{};
  int offered = 0;
  std::set<char> modes;
  for (int i = 0; i < 200; ++i) {
    const std::string text = gen.document();
    const json::Value source = parse(text);
    const auto enc = doc.try_encode(source, ByteCounter());
    if (!enc) continue;
    ++offered;
    for (char m : {'a', 'o', 'v'})
      if (enc->wire.find(std::string("\t") + m + "\t") != std::string::npos) modes.insert(m);
    EXPECT_TRUE(std::holds_alternative<Admission>(admit::admit(source, *enc, {}, false))) << text;
    EXPECT_TRUE(verifies(enc->wire, text)) << text << "\n" << enc->wire;
  }
  EXPECT_GT(offered, 150);
  EXPECT_EQ(modes, (std::set<char>{'a', 'o', 'v'}));
}

// ---- real tool outputs ----

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Counts cl100k_base tokens and records the counts handed to it.
class LearningCounter final : public TokenCounter {
 public:
  std::size_t count(std::string_view text) const override { return inner_.count(text); }
  bool native() const override { return true; }
  bool adds_across_lines() const override { return true; }
  void learn(std::string_view text, std::size_t n) const override { learned.emplace_back(text, n); }
  mutable std::vector<std::pair<std::string, std::size_t>> learned;

 private:
  Tiktoken inner_;
};

// The encoder hands its wire's count, worked out from its tables' counts,
// to a counter that keeps counts: it must be the wire's own count, whatever
// the tables' last lines end with (a line feed after a bracket or a quote
// joins its piece), wherever the tables stand, and on real documents.
TEST(DocEncode, HandsOverTheWiresCountFromItsTables) {
  std::vector<std::string> docs;
  const std::string deep_rows = R"([{"a":{"x":[1,{"y":"z"}]},"b":"q"},{"a":{"x":[2]},"b":"r\""},{"a":{"x":[]},"b":"s"}])";
  docs.push_back("{\"t\":" + deep_rows + "}");
  docs.push_back("{\"t\":" + deep_rows + ",\"l\":\"x\",\"u\":" + kRows + "}");
  docs.push_back("{\"l\":[1,2],\"t\":" + kRows + ",\"n\":null,\"o\":" + objects(8, R"({"a":"}","b":"x"})") + "}");
  test::NestedRecords gen(5);
  for (int i = 0; i < 100; ++i) docs.push_back(gen.document());
  for (const char* dir : {"nested", "text"})
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(HV_SOURCE_DIR) / "tests" /
                                                                 "data" / dir))
      if (entry.path().extension() == ".json") docs.push_back(read_file(entry.path()));
  const LearningCounter counter;
  const Tiktoken cl100k;
  int offered = 0;
  for (const std::string& text : docs) {
    const std::optional<json::Value> v = json::parse(text);
    if (!v) continue;
    counter.learned.clear();
    const auto enc = Doc().try_encode_checked(*v, counter);
    if (!enc) continue;
    ++offered;
    ASSERT_EQ(counter.learned.size(), 1u) << text;
    EXPECT_EQ(counter.learned[0].first, enc->wire);
    EXPECT_EQ(counter.learned[0].second, cl100k.count(enc->wire)) << enc->wire;
  }
  EXPECT_GT(offered, 80);
}

// Nested JSON printed by this machine's tools (lsblk, ip, findmnt, lscpu,
// lsns, lsipc, npm view, cargo metadata, pip inspect) through hv_compress:
// whatever the engine decides, what it ships verifies against the block's
// certificate, and so does every candidate wire of the four transforms.
TEST(DocToolOutputs, CompressAndVerify) {
  const std::filesystem::path dir = std::filesystem::path(HV_SOURCE_DIR) / "tests" / "data" / "nested";
  const Tiktoken counter;
  std::map<std::string, int> kinds;
  std::set<std::string> winners;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    ++files;
    const std::string name = entry.path().filename();
    const std::string block = read_file(entry.path());
    const std::string cert = certificate::certify(block);
    const json::Value result = parse(test::call_export(hv_compress, "{\"block\":" + json::quote(block) + "}"));
    const std::string kind(result.find("kind")->text());
    ++kinds[kind];
    if (kind == "compressed") {
      winners.insert(std::string(result.find("transform")->text()));
      EXPECT_TRUE(verifies(std::string(result.find("wire")->text()), block)) << name;
      EXPECT_LT(std::stoul(std::string(result.find("output_tokens")->text())),
                std::stoul(std::string(result.find("input_tokens")->text())))
          << name;
    } else if (kind == "offloaded") {
      EXPECT_TRUE(verifies(std::string(result.find("stub")->text()), block)) << name;
    }
    for (const Transform* t : codecs::built_in_transforms()) {
      if (const auto enc = t->try_encode(parse(block), counter)) {
        EXPECT_TRUE(verifies(enc->wire, block)) << name << " " << t->id();
      }
    }
  }
  EXPECT_GE(files, 12);
  EXPECT_GE(kinds["compressed"], 7);
  EXPECT_EQ(winners, (std::set<std::string>{"doc", "nested", "norm"}));
}

}  // namespace
