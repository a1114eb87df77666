#include <gtest/gtest.h>

#include "support/support.h"

#include <algorithm>
#include <functional>
#include <new>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "codecs/nested.h"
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

std::optional<Encoded> encode(std::string_view json_text) {
  return Nested().try_encode(parse(json_text), ByteCounter());
}

std::optional<std::string> decode_compact(std::string_view wire) {
  const auto v = nested::decode(wire);
  return v ? std::optional<std::string>(json::to_string(*v)) : std::nullopt;
}

bool verifies(const std::string& wire, const std::string& source) {
  return test::call_export(hv_verify, "{\"wire\":" + json::quote(wire) + ",\"hash\":\"" +
                                          certificate::certify(source) + "\"}") == R"({"ok":true})";
}

TEST(NestedEncode, WritesGoldenTables) {
  const struct {
    std::string_view value;
    std::string_view wire;
  } cases[] = {
      {R"([{"a":1,"b":"x"},{"a":1,"b":"y"}])", "HVNEST 2 1 1\n\"a\"\t1\n\"b\"\ns\nx\ny"},
      {R"([{"u":{"id":1,"n":"a"}},{"u":{"id":2,"n":"b"}}])", "HVNEST 2 0 2\n\"u.id\"\t\"u.n\"\njs\n1\ta\n2\tb"},
      {R"([{"a":"x"},{"b":1}])", "HVNEST 2 0 2\n\"a\"\t\"b\"\njj\n\"x\"\t\n\t1"},
      // Equal records: no varying column, four line feeds after the constants.
      {R"([{"a":1,"b":[2]},{"b":[2],"a":1}])", "HVNEST 2 2 0\n\"a\"\t1\n\"b\"\t[2]\n\n\n\n"},
      // A missing path or a tab or line feed makes a string column j; a
      // carriage return does not.
      {R"([{"s":"x","t":"a\tb","r":"c\r"},{"t":"d","r":"e"}])",
       "HVNEST 2 0 3\n\"s\"\t\"t\"\t\"r\"\njjs\n\"x\"\t\"a\\tb\"\tc\r\n\t\"d\"\te"},
      // A "." in an inner key keeps the whole top-level value one leaf; an
      // empty inner object is a leaf.
      {R"([{"k":{"a.b":1,"c":{"d":2}},"e":{}},{"k":{"x":1},"e":{}}])",
       "HVNEST 2 1 2\n\"e\"\t{}\n\"k\"\t\"k.x\"\njj\n{\"a.b\":1,\"c\":{\"d\":2}}\t\n\t1"},
      // Object values equal apart from member order are constant.
      {R"([{"o":[{"p":1,"q":2}],"v":1},{"o":[{"q":2,"p":1}],"v":2}])",
       "HVNEST 2 1 1\n\"o\"\t[{\"p\":1,\"q\":2}]\n\"v\"\nj\n1\n2"},
      // Records holding the same paths in another order, or other paths,
      // and then the first ones again.
      {R"([{"a":1,"b":2},{"b":3,"a":4},{"a":5,"b":6}])", "HVNEST 3 0 2\n\"a\"\t\"b\"\njj\n1\t2\n4\t3\n5\t6"},
      {R"([{"a":1},{"a":2,"b":3},{"a":4},{"b":5}])", "HVNEST 4 0 2\n\"a\"\t\"b\"\njj\n1\t\n2\t3\n4\t\n\t5"},
      // Keys that need escaping, unicode and number-like keys.
      {R"([{"\u00e9":{"0":"\"","1":null}},{"\u00e9":{"0":"","1":null}}])",
       "HVNEST 2 1 1\n\"\xc3\xa9.1\"\tnull\n\"\xc3\xa9.0\"\ns\n\"\n"},
  };
  for (const auto& c : cases) {
    const auto enc = encode(c.value);
    ASSERT_TRUE(enc) << c.value;
    EXPECT_EQ(enc->wire, c.wire) << c.value;
    EXPECT_EQ(atom::canonicalize(enc->decoded), atom::canonicalize(parse(c.value))) << c.value;
  }
  const Nested nested{};
  EXPECT_EQ(nested.id(), "nested");
  EXPECT_TRUE(nested.trusted());
}

// A top-level member whose inner paths fill less than 40 percent of their
// cells stays one column of whole objects.
TEST(NestedEncode, KeepsSparseMembersWhole) {
  auto five = [](int per_path) {
    std::string s = "[";
    for (int r = 0; r < 5; ++r) {
      s += std::string(r ? "," : "") + "{\"id\":" + std::to_string(r) + ",\"m\":{";
      bool first = true;
      for (int p = 0; p < 4; ++p) {
        // Path p is held by records p .. p + per_path - 1.
        if (r < p || r >= p + per_path) continue;
        s += std::string(first ? "" : ",") + "\"" + static_cast<char>('a' + p) + "\":" + std::to_string(p);
        first = false;
      }
      s += "}}";
    }
    return s + "]";
  };
  const auto sparse = encode(five(1));  // 4 of 20 cells
  ASSERT_TRUE(sparse);
  EXPECT_EQ(sparse->wire.substr(0, sparse->wire.find('\n', 13) + 1), "HVNEST 5 0 2\n\"id\"\t\"m\"\n");
  const auto filled = encode(five(2));  // 8 of 20: exactly 40 percent is not sparse
  ASSERT_TRUE(filled);
  EXPECT_NE(filled->wire.find("\"m.a\"\t\"m.b\"\t\"m.c\"\t\"m.d\""), std::string::npos) << filled->wire;
}

TEST(NestedEncode, OffersNothingForOtherShapes) {
  for (std::string_view value : {
           R"({"a":1})",
           R"([{"a":1}])",
           R"([])",
           R"([{"a":1},2])",
           R"([{"a.b":1},{"a.b":2}])",
           R"([{},{}])",
           // An empty top-level key holding an object loses its level.
           R"([{"":{"x":1}},{"":{"x":2}}])",
       })
    EXPECT_FALSE(encode(value)) << value;
}

// Records whose keys barely repeat would make a table of empty cells, tens of
// tabs per byte of JSON: such a table costs more than the records and is
// never written, however many records there are.
TEST(NestedEncode, RefusesTablesOfMostlyEmptyCells) {
  std::string wide = "[";
  for (int i = 0; i < 1100; ++i) wide += std::string(i ? "," : "") + "{\"k" + std::to_string(i) + "\":1}";
  EXPECT_FALSE(nested::encode(parse(wide + "]")));
  std::string narrow = "[";
  for (int i = 0; i < 1100; ++i) narrow += std::string(i ? "," : "") + "{\"k" + std::to_string(i % 20) + "\":1}";
  EXPECT_TRUE(nested::encode(parse(narrow + "]")));
}

// The bound holds exactly, against the records' compact JSON as written,
// escapes spelled out: at the bound the table is written, one byte of JSON
// less and it is not. 1,400 records over 770 keys and one padded string make
// 770 tabs a line, past the size where the JSON is measured.
TEST(NestedEncode, BoundsTabsByTheCompactJsonExactly) {
  constexpr int kRecords = 1400, kKeys = 770;
  const auto records = [](std::size_t escapes, std::size_t plain) {
    std::string pad;
    for (std::size_t i = 0; i < escapes; ++i) pad += "\\u0001";
    pad += std::string(plain, 'x');
    std::string s = "[{\"k0\":1,\"pad\":\"" + pad + "\"}";
    for (int i = 1; i < kRecords; ++i) s += ",{\"k" + std::to_string(i % kKeys) + "\":1}";
    return s + "]";
  };
  const std::size_t bare = json::to_string(parse(records(0, 0))).size();
  // Written while kRecords * tabs per line <= 64 * JSON bytes.
  const std::size_t least = (std::size_t{kRecords} * kKeys + 63) / 64;
  ASSERT_GT(least, bare + 60);
  const std::size_t escapes = (least - bare) / 6 - 1, plain = least - bare - 6 * escapes;
  const json::Value at = parse(records(escapes, plain)), below = parse(records(escapes, plain - 1));
  ASSERT_EQ(json::to_string(at).size(), least);
  EXPECT_TRUE(nested::encode(at));
  EXPECT_FALSE(nested::encode(below));
}

TEST(NestedDecode, ReadsWhatOtherProducersMayWrite) {
  const struct {
    std::string_view wire;
    std::string_view decoded;
  } cases[] = {
      {"HVNEST2 1 1\n\"a\"\t1\n\"b\"\ns\nx\ny", R"([{"a":1,"b":"x"},{"a":1,"b":"y"}])"},
      {"HVNEST\t2\xc2\xa0" "1  1 \n\"a\"\t1\n\"b\"\ns\nx\ny", R"([{"a":1,"b":"x"},{"a":1,"b":"y"}])"},
      {"HVNEST +1 0 2\n \"a\" \t\"b\"\nsj\n\t", R"([{"a":""}])"},
      {"HVNEST 0 1 0\n\"a\"\t1\n\n", "[]"},
      {"HVNEST 0 0 1\n\"a\"\nq", "[]"},  // codes are only read with records
      {"HVNEST 2 0 0\nanything\n\nx\ny", "[{},{}]"},
      // Constant a.b, then varying a: a takes the varying value in place.
      {"HVNEST 1 1 1\n\"a.b\"\t1\n\"a\"\nj\n2", R"([{"a":2}])"},
      // A later path through a stored object stores into it.
      {"HVNEST 1 0 2\n\"a\"\t\"a.b\"\njj\n{\"b\":1,\"c\":2}\t5", R"([{"a":{"b":5,"c":2}}])"},
      {"HVNEST 1 0 3\n\"a\"\t\"a.b\"\t\"a\"\njjj\n{\"b\":{}}\t5\t6", R"([{"a":6}])"},
      // Empty segments are keys.
      {"HVNEST 1 0 2\n\"a.\"\t\".\"\njj\n1\t2", R"([{"a":{"":1},"":{"":2}}])"},
      // Constants come first, then columns, nested paths under their first parent.
      {"HVNEST 1 1 2\n\"x.y\"\t1\n\"z\"\t\"x.w\"\nss\np\tq", R"([{"x":{"y":1,"w":"q"},"z":"p"}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_compact(c.wire), c.decoded) << c.wire;
}

// decodes_to reads a table back record by record against a value: true
// exactly for a value equal to what decode gives, false for one record or
// kind off, and for a table decode refuses.
TEST(NestedDecode, DecodesToExactlyWhatDecodeGives) {
  const std::string table = "HVNEST 2 1 1\n\"a\"\t1\n\"b\"\ns\nx\ny";
  const std::string nested_table = "HVNEST 2 1 2\n\"x.y\"\t1\n\"z\"\t\"x.w\"\nss\np\tq\nr\ts";
  const struct {
    std::string wire;
    std::string_view value;
    bool want;
  } cases[] = {
      {table, R"([{"a":1,"b":"x"},{"a":1,"b":"y"}])", true},
      {table, R"([{"b":"x","a":1},{"a":1,"b":"y"}])", true},
      {table, R"([{"a":1,"b":"x"},{"a":2,"b":"y"}])", false},
      {table, R"([{"a":1,"b":"x"},{"a":1,"b":"y","c":null}])", false},
      {table, R"([{"a":1,"b":"x"}])", false},
      {table, R"([{"a":1,"b":"x"},{"a":1,"b":"y"},{"a":1,"b":"y"}])", false},
      {table, R"({"a":1,"b":"x"})", false},
      {"HVNEST 0 1 0\n\"a\"\t1\n\n", "[]", true},
      {"HVNEST 0 1 0\n\"a\"\t1\n\n", R"([{"a":1}])", false},
      {"HVNEST 3" + table.substr(8), R"([{"a":1,"b":"x"},{"a":1,"b":"y"}])", false},
      {table, R"([{"a":1,"b":"x"},{"a":1,"b":1}])", false},
      {table, R"([{"a":1,"b":"x"},[1,"y"]])", false},
      // Nested paths: every object the record makes must match whole.
      {nested_table, R"([{"x":{"y":1,"w":"q"},"z":"p"},{"z":"r","x":{"w":"s","y":1}}])", true},
      {nested_table, R"([{"x":{"y":1,"w":"q"},"z":"p"},{"z":"r","x":{"w":"s","y":1,"v":0}}])", false},
      {nested_table, R"([{"x":{"y":1,"w":"q"},"z":"p"},{"z":"r","x":{"w":"s"}}])", false},
      {nested_table, R"([{"x":{"y":1,"w":"q"},"z":"p"},{"z":"r","x":[1,"s"]}])", false},
      {nested_table, R"([{"x":{"y":1,"w":"q"},"z":"p"},{"z":"r","x":{"w":"s","y":1},"x.w":"s"}])", false},
      // An empty j cell: the record lacks the path, and the object above it
      // when nothing else fills it.
      {"HVNEST 2 0 2\n\"a\"\t\"b.c\"\njj\n1\t\n2\t3", R"([{"a":1},{"a":2,"b":{"c":3}}])", true},
      {"HVNEST 2 0 2\n\"a\"\t\"b.c\"\njj\n1\t\n2\t3", R"([{"a":1,"b":{}},{"a":2,"b":{"c":3}}])", false},
      // A path inside another's value, and a path repeated: the later store wins.
      {"HVNEST 1 0 2\n\"a\"\t\"a.b\"\njj\n{\"b\":1,\"c\":2}\t3", R"([{"a":{"b":3,"c":2}}])", true},
      {"HVNEST 1 0 2\n\"a\"\t\"a\"\njj\n1\t2", R"([{"a":2}])", true},
      {"HVNEST 1 0 2\n\"a\"\t\"a\"\njj\n1\t2", R"([{"a":1}])", false},
  };
  // Wide records whose keys come in another order from record to record.
  {
    std::string keys, codes, row, forward = "[{", backward = "{";
    for (int k = 0; k < 20; ++k) {
      keys += (k ? "\t\"k" : "\"k") + std::to_string(k + 10) + "\"";
      codes += "j";
      row += (k ? "\t" : "") + std::to_string(k);
      forward += (k ? ",\"k" : "\"k") + std::to_string(k + 10) + "\":" + std::to_string(k);
      backward += (k ? ",\"k" : "\"k") + std::to_string(29 - k) + "\":" + std::to_string(19 - k);
    }
    const std::string wide = "HVNEST 2 0 20\n" + keys + "\n" + codes + "\n" + row + "\n" + row;
    const std::string value = forward + "}," + backward + "}]";
    EXPECT_TRUE(nested::decodes_to(wide, parse(value))) << wide;
    std::string off = value;
    off.replace(off.rfind(":0}"), 3, ":1}");
    EXPECT_FALSE(nested::decodes_to(wide, parse(off))) << off;
  }
  for (const auto& c : cases) {
    const json::Value value = parse(c.value);
    const std::optional<json::Value> decoded = nested::decode(c.wire);
    ASSERT_EQ(decoded && *decoded == value, c.want) << c.wire << " / " << c.value;
    EXPECT_EQ(nested::decodes_to(c.wire, value), c.want) << c.wire << " / " << c.value;
  }
}

TEST(NestedDecode, RefusesMalformedTables) {
  const std::string good = "HVNEST 2 1 1\n\"a\"\t1\n\"b\"\ns\nx\ny";
  ASSERT_TRUE(decode_compact(good));
  for (std::string_view wire : {
           "HVNEST 2 1 1\n\"a\"\t1\n\"b\"\ns\nx\ny\n",            // one line feed more
           "HVNEST 2 1 1\n\"a\"\t1\n\"b\"\ns\nx",                 // a record missing
           "HVNEST 2 1 1 0\n\"a\"\t1\n\"b\"\ns\nx\ny",            // a fourth number
           "HVNEST 2 1\n\"a\"\t1\n\"b\"\ns\nx\ny",                // two numbers
           "HVNEST 2 1 -1\n\"a\"\t1\n\"b\"\ns\nx\ny",             // a sign
           "HVNEST 2 1 x\n\"a\"\t1\n\"b\"\ns\nx\ny",
           "HVNES 2 1 1\n\"a\"\t1\n\"b\"\ns\nx\ny",
           "HVNEST 2 1 1\n\"a\" 1\n\"b\"\ns\nx\ny",               // constant without a tab
           "HVNEST 2 1 1\na\t1\n\"b\"\ns\nx\ny",                  // path not JSON
           "HVNEST 2 1 1\n\"a\"\tx\n\"b\"\ns\nx\ny",              // value not JSON
           "HVNEST 2 1 1\n\"a\"\t1\n\"b\"\t\"c\"\ns\nx\ny",       // two paths for V = 1
           "HVNEST 2 1 1\n\"a\"\t1\n\"b\"\nss\nx\ny",             // two codes
           "HVNEST 2 1 1\n\"a\"\t1\n\"b\"\nx\nx\ny",              // unknown code with records
           "HVNEST 2 1 1\n\"a\"\t1\n\"b\"\nj\nx\ny",              // j cell not JSON
           "HVNEST 2 1 1\n\"a\"\t1\n\"b\"\ns\nx\ty\ny",           // two cells
           "HVNEST 1 1 1\n\"a\"\t1\n\"a.b\"\nj\n2",               // a holds a number
           "HVNEST 1 0 1\n\"a\"\ns\n\xff",                         // raw cell not UTF-8
           "HVNEST 3 0 0\n\n\n\n",                                // R beyond the lines
           "HVNEST 18446744073709551615 0 0\n\n\n",
           "HVNEST",
           "",
       })
    EXPECT_FALSE(decode_compact(wire)) << wire;
}

// Common cells are read without the JSON reader; they must read as it reads them.
TEST(NestedDecode, ReadsCellsAsTheJsonReaderDoes) {
  for (std::string_view cell : {"0", "-0", "-00", "01", "-", "7", "-12", "123456789012345678", "1234567890123456789",
                                "99999999999999999999", "1.5", "-0.0", "1e5", "1E+2", " 1", "1 ", "+1", "true", "tru",
                                "false", "null", "nul", "nullx", "\"\"", "\"a\"", "\"a\\n\"", "\"\\u00e9\"", "\"\xc3\xa9\"",
                                "\"\xff\"", "\"\r\"", "\"a\"b\"", "\"", "[1]", "{}"}) {
    const auto via_table = decode_compact("HVNEST 1 0 1\n\"a\"\nj\n" + std::string(cell));
    const auto via_reader = json::parse(cell);
    EXPECT_EQ(via_table, via_reader ? std::optional<std::string>("[{\"a\":" + json::to_string(*via_reader) + "}]")
                                    : std::nullopt)
        << cell;
  }
}

// ---- insert_path against the obvious reading ----

// Stores v at a dotted path with a scan of each object on the way: the
// slow, obvious reading of a table that the decoder's trie must match.
bool insert_path(json::Object& o, std::string_view path, json::Value v) {
  json::Object* at = &o;
  std::size_t start = 0;
  for (std::size_t dot; (dot = path.find('.', start)) != std::string_view::npos; start = dot + 1) {
    const std::string_view key = path.substr(start, dot - start);
    json::Value* m = at->find(key);
    if (!m) m = &at->append_unique(json::Str(key), json::Value::object());
    if (!m->is_object()) return false;
    at = &m->members();
  }
  at->insert(path.substr(start), std::move(v));
  return true;
}

TEST(NestedDecode, StoresPathsAsInsertingThemOneByOne) {
  std::mt19937 rng(7);
  auto pick = [&rng](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const std::vector<std::string> paths = {"a", "b", "a.b", "a.c", "a.b.c", "b.a", "", "a.", ".a", "c.a.b"};
  const std::vector<std::string> cells = {"", "1", "{\"b\":2,\"c\":3}", "{\"c\":{\"b\":1}}", "\"x\"", "{}", "[1]"};
  int accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::size_t c = pick(3), v = 1 + pick(4), r = 1 + pick(3);
    std::vector<std::string> cpaths, vpaths, cvals;
    std::string wire = "HVNEST " + std::to_string(r) + " " + std::to_string(c) + " " + std::to_string(v);
    for (std::size_t i = 0; i < c; ++i) {
      cpaths.push_back(paths[pick(paths.size())]);
      cvals.push_back(cells[1 + pick(cells.size() - 1)]);
      wire += "\n" + json::quote(cpaths.back()) + "\t" + cvals.back();
    }
    std::string codes;
    for (std::size_t i = 0; i < v; ++i) {
      vpaths.push_back(paths[pick(paths.size())]);
      wire += std::string(i ? "\t" : "\n") + json::quote(vpaths.back());
      codes += pick(3) ? 'j' : 's';
    }
    wire += "\n" + codes;
    std::string expected = "[";
    bool ok = true;
    for (std::size_t i = 0; i < r; ++i) {
      json::Object record;
      for (std::size_t k = 0; k < c; ++k) ok = ok && insert_path(record, cpaths[k], parse(cvals[k]));
      wire += "\n";
      for (std::size_t k = 0; k < v; ++k) {
        const std::string cell = codes[k] == 's' ? std::string(pick(2) ? "w" : "") : cells[pick(cells.size())];
        wire += (k ? "\t" : "") + cell;
        if (codes[k] == 's') ok = ok && insert_path(record, vpaths[k], json::Value::string(cell));
        else if (!cell.empty()) ok = ok && insert_path(record, vpaths[k], parse(cell));
      }
      expected += std::string(i ? "," : "") + json::to_string(json::Value(std::move(record)));
    }
    expected += "]";
    const auto got = decode_compact(wire);
    if (ok) {
      ++accepted;
      EXPECT_EQ(got, expected) << wire;
    } else {
      EXPECT_FALSE(got) << wire;
    }
  }
  EXPECT_GT(accepted, 500);
}

// ---- bounds ----

// Runs body in a child capped at 100 MiB more than the test holds; a
// failed allocation ends the child with 99.
int in_100_mib(const std::function<int()>& body) {
  return test::in_capped_child(100u << 20, [&body] {
    try {
      return body();
    } catch (const std::bad_alloc&) {
      return 99;
    }
  });
}

std::string deep_path(std::size_t segments) {
  std::string p = "a";
  for (std::size_t i = 1; i < segments; ++i) p += ".a";
  return p;
}

TEST(NestedDecode, KeepsResultsWithinTheReadersNestingLimit) {
  // The array and the record take two levels, each segment after the first one more.
  const std::size_t most = json::max_depth - 1;
  const auto deepest = nested::decode("HVNEST 1 0 1\n\"" + deep_path(most) + "\"\nj\n1");
  ASSERT_TRUE(deepest);
  EXPECT_TRUE(json::parse(atom::canonicalize(*deepest)));
  EXPECT_TRUE(nested::decode("HVNEST 1 0 1\n\"" + deep_path(most - 1) + "\"\nj\n[]"));
  for (const std::string& wire : {
           "HVNEST 1 0 1\n\"" + deep_path(most + 1) + "\"\nj\n1",
           "HVNEST 1 0 1\n\"" + deep_path(most + 1) + "\"\ns\nx",
           "HVNEST 1 1 0\n\"" + deep_path(most + 1) + "\"\t1\n\n\n",
           "HVNEST 1 0 1\n\"" + deep_path(most) + "\"\nj\n[]",
           "HVNEST 1 1 0\n\"" + deep_path(most - 1) + "\"\t[[]]\n\n\n",
       })
    EXPECT_FALSE(nested::decode(wire)) << wire.substr(0, 40);
  // A path too deep to store is harmless while no record holds it.
  EXPECT_TRUE(nested::decode("HVNEST 1 0 1\n\"" + deep_path(most + 1) + "\"\nj\n"));
  EXPECT_TRUE(nested::decode("HVNEST 0 1 0\n\"" + deep_path(most + 1) + "\"\t1\n\n"));
}

// A check reads json cells that hold arrays and objects along the expected
// record instead of reading them into values of their own: it must charge
// exactly what decoding charges (one byte less budget refuses both), and
// bound their nesting as decoding does, whether a cell is spelled as the
// record would be written or otherwise (spaces, members in another order, a
// key twice, escapes).
TEST(NestedDecode, ChecksContainerCellsAsDecodingReadsThem) {
  const struct {
    std::string wire;
    std::string_view value;
  } cases[] = {
      {"HVNEST 2 1 2\n\"c\"\t1\n\"k\"\t\"m.n\"\njj\n[{\"k\":[1]},\"x\",-0]\t{\"p\":[]}\n[{\"k\":[2]},\"y\"]\t[1, 2]",
       R"([{"c":1,"k":[{"k":[1]},"x",0],"m":{"n":{"p":[]}}},{"c":1,"k":[{"k":[2]},"y"],"m":{"n":[1,2]}}])"},
      {"HVNEST 2 0 2\n\"a\"\t\"b\"\njs\n{\"y\":2,\"x\":1}\tu\n{\"x\":1,\"x\":[\"a\\\"b\"]}\tv",
       R"([{"a":{"x":1,"y":2},"b":"u"},{"a":{"x":["a\"b"]},"b":"v"}])"},
      {"HVNEST 2 0 1\n\"a.b\"\nj\n[[1]]\n[[2]]", R"([{"a":{"b":[[1]]}},{"a":{"b":[[2]]}}])"},
      // Below an object an earlier cell of the record opened, or did not.
      {"HVNEST 2 0 2\n\"m.a\"\t\"m.n\"\njj\n1\t[[1]]\n\t[[1]]", R"([{"m":{"a":1,"n":[[1]]}},{"m":{"n":[[1]]}}])"},
  };
  for (const auto& c : cases) {
    const json::Value value = parse(c.value);
    // Levels from too few for the deepest cell to enough.
    for (const int levels : {4, 5, 6, json::max_depth}) {
      codecs::DecodeBudget full(c.wire.size());
      const std::optional<json::Value> decoded = nested::detail::decode(c.wire, full, levels);
      codecs::DecodeBudget checked(c.wire.size());
      const bool ok = nested::detail::decodes_to(c.wire, value, checked, levels);
      ASSERT_EQ(ok, decoded && *decoded == value) << c.wire << " / " << levels;
      if (!ok) continue;
      EXPECT_EQ(checked.used(), full.used()) << c.wire;
      for (const std::size_t short_by : {0, 1}) {
        codecs::DecodeBudget tight(c.wire.size());
        ASSERT_TRUE(tight.take(tight.limit() - full.used() + short_by));
        EXPECT_EQ(nested::detail::decodes_to(c.wire, value, tight, levels), short_by == 0) << c.wire;
      }
    }
  }
}

// Wires nobody wrote, refused or read in little memory, through
// verification too: a few constant lines over a huge number of record
// lines, a path of millions of segments, a record of a million members, and
// counts far beyond the lines present. (Their time is measured in
// bench/codecs_bench.cpp.)
TEST(NestedDecode, HostileWiresStayBounded) {
  std::vector<std::string> refused;
  {
    std::string constants = "HVNEST 4000000 2000 0";
    for (int j = 0; j < 2000; ++j) constants += "\n\"k" + std::to_string(j) + "\"\t[1,2,3]";
    constants += "\n\n" + std::string(4000000, '\n');
    refused.push_back(std::move(constants));
  }
  refused.push_back("HVNEST 1 0 1\n\"" + deep_path(5000000) + "\"\nj\n1");
  refused.push_back("HVNEST 1 1 0\n\"" + deep_path(5000000) + "\"\t1\n\n\n");
  {
    // A million members, the last cell bad: every member is stored before
    // the table is refused.
    std::string wide = "HVNEST 1 0 1000000\n";
    std::string codes, cells;
    for (int j = 0; j < 1000000; ++j) {
      wide += (j ? "\t\"" : "\"") + std::to_string(j) + "\"";
      codes += 'j';
      cells += j ? "\t1" : "1";
    }
    refused.push_back(wide + "\n" + codes + "\n" + cells.substr(0, cells.size() - 1) + "x");
  }
  refused.push_back("HVNEST 18446744073709551615 0 0\n\n\n");
  refused.push_back("HVNEST 1 18446744073709551615 0\n\n\n");
  refused.push_back("HVNEST 1 0 18446744073709551615\n\n\n");

  // No decoder of verification accepts them, so each is judged by its own text.
  for (std::size_t i = 0; i < refused.size(); ++i)
    EXPECT_EQ(in_100_mib([&] { return codecs::decode(refused[i]) ? 1 : 0; }), 0) << i;

  // The same million members without the bad cell are a valid record.
  std::string wide = "HVNEST 1 0 1000000\n";
  std::string codes, cells;
  for (int j = 0; j < 1000000; ++j) {
    wide += (j ? "\t\"" : "\"") + std::to_string(j % 999983) + "\"";
    codes += 'j';
    cells += j ? "\t1" : "2";
  }
  wide += "\n" + codes + "\n" + cells;
  EXPECT_EQ(in_100_mib([&] {
              const auto v = nested::decode(wide);
              if (!v) return 1;
              const json::Object& record = v->array_items().front().members();
              // 17 keys repeat: they keep their first place and the later value.
              return record.size() == 999983 && record[0].value.text() == "1" ? 0 : 2;
            }),
            0);
}

// ---- round trip ----

TEST(NestedRoundTrip, GeneratedRecordsVerify) {
  test::NestedRecords gen(11);
  const Nested nested{};
  int offered = 0;
  for (int i = 0; i < 300; ++i) {
    const std::string text = gen.array();
    const json::Value source = parse(text);
    const auto enc = nested.try_encode(source, ByteCounter());
    if (!enc) continue;
    ++offered;
    EXPECT_TRUE(std::holds_alternative<Admission>(admit::admit(source, *enc, {}, false))) << text;
    EXPECT_TRUE(verifies(enc->wire, text)) << text << "\n" << enc->wire;
    // The decoded records may list their members in another order, so a
    // second table may differ in bytes, never in content.
    if (const auto again = nested.try_encode(enc->decoded, ByteCounter())) {
      EXPECT_EQ(atom::canonicalize(again->decoded), atom::canonicalize(source)) << text;
    }
  }
  EXPECT_GT(offered, 250);
}

TEST(NestedVerify, IsTheThirdDecoder) {
  std::vector<std::string_view> formats;
  for (const codecs::Decoder& d : codecs::decoders()) formats.push_back(d.format);
  const auto at = [&formats](std::string_view f) { return std::find(formats.begin(), formats.end(), f) - formats.begin(); };
  EXPECT_LT(at("HVCOL"), at("HVNEST"));
  EXPECT_LT(at("HVNEST"), at("HVDOC"));
  EXPECT_LT(at("HVDOC"), at("HVNORM"));
  EXPECT_LT(at("HVNORM"), static_cast<std::ptrdiff_t>(formats.size()));

  const std::string source = R"([{"u":{"id":1}},{"u":{"id":2}}])";
  const auto enc = encode(source);
  ASSERT_TRUE(enc);
  EXPECT_TRUE(verifies(enc->wire, source));
  EXPECT_FALSE(verifies(enc->wire + "\n", source));
  EXPECT_FALSE(verifies("HVNEST 2 0 1\n\"u.id\"\nj\n1\n3", source));
}

}  // namespace
