#include <gtest/gtest.h>

#include "support/support.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "codecs/column.h"
#include "codecs/columnar.h"
#include "codecs/registry.h"
#include "codecs/wire.h"
#include "engine/admit.h"
#include "engine/certificate.h"
#include "json/atom.h"
#include "json/reader.h"
#include "json/writer.h"
#include "halvorn.h"

using namespace hv;

namespace {

using test::parse;

std::optional<Encoded> encode(std::string_view json_text) {
  return Columnar().try_encode(parse(json_text), ByteCounter());
}

std::optional<std::string> decode_compact(std::string_view wire) {
  const auto v = columnar::decode(wire);
  return v ? std::optional<std::string>(json::to_string(*v)) : std::nullopt;
}

// decodes_to reads a table back row by row against a value: true exactly for
// a value equal to what decode gives (members in any order), false for one
// cell, row or kind off, and for a table decode refuses.
TEST(ColumnarDecode, DecodesToExactlyWhatDecodeGives) {
  const std::string table = "HVCOL 2\n2\t\"id\"\t\"name\"\njson\nstr\n1\tann\n2\tbob";
  const struct {
    std::string wire;
    std::string_view value;
    bool want;
  } cases[] = {
      {table, R"([{"id":1,"name":"ann"},{"id":2,"name":"bob"}])", true},
      {table, R"([{"name":"ann","id":1},{"id":2,"name":"bob"}])", true},
      {table, R"([{"id":1,"name":"ann"},{"id":2,"name":"bo"}])", false},
      {table, R"([{"id":1,"name":"ann"},{"id":2.0,"name":"bob"}])", false},
      {table, R"([{"id":1,"name":"ann"},{"id":2,"name":"bob","x":0}])", false},
      {table, R"([{"id":2,"name":"bob"},{"id":1,"name":"ann"}])", false},
      {table, R"([{"id":1,"name":"ann"}])", false},
      {table, R"([{"id":1,"name":"ann"},{"id":2,"name":"bob"},{"id":2,"name":"bob"}])", false},
      {table, R"({"id":1,"name":"ann"})", false},
      {"HVCOL 3" + table.substr(7), R"([{"id":1,"name":"ann"},{"id":2,"name":"bob"}])", false},
      {table + "\n3\tcy", R"([{"id":1,"name":"ann"},{"id":2,"name":"bob"}])", false},
      {table, R"([{"id":1,"name":"ann"},{"id":2,"name":2}])", false},
      {table, R"([{"id":1,"name":"ann"},{"id":"2","name":"bob"}])", false},
      {table, R"([{"id":1,"name":"ann"},{"id":2,"nam":"bob"}])", false},
      {table, R"([{"id":1,"name":"ann"},[2,"bob"]])", false},
      // A repeated key takes the later column's value.
      {"HVCOL 1\n2\t\"a\"\t\"a\"\njson\njson\n1\t2", R"([{"a":2}])", true},
      {"HVCOL 1\n2\t\"a\"\t\"a\"\njson\njson\n1\t2", R"([{"a":1}])", false},
      // Cells the reader reads: escapes, decimals, exponents, -0.
      {"HVCOL 2\n1\t\"v\"\njson\n\"a\\tb\"\n-0", R"([{"v":"a\tb"},{"v":0}])", true},
      {"HVCOL 2\n1\t\"v\"\njson\n2.50\n1e-3", R"([{"v":2.50},{"v":1e-3}])", true},
      {"HVCOL 2\n1\t\"v\"\njson\n2.50\n1e-3", R"([{"v":2.5},{"v":1e-3}])", false},
      {"HVCOL 2\n1\t\"v\"\njson\n2.50\n 1", R"([{"v":2.50},{"v":1}])", true},
      {"HVCOL 2\n1\t\"v\"\nstr\na\n\xc3", R"([{"v":"a"},{"v":"\u00c3"}])", false},
  };
  // Wide records whose keys come in another order from row to row.
  {
    std::string keys = "20", codecs, row, forward = "[{", backward = "{";
    for (int k = 0; k < 20; ++k) {
      keys += "\t\"k" + std::to_string(k + 10) + "\"";
      codecs += "\njson";
      row += (k ? "\t" : "") + std::to_string(k);
      forward += (k ? ",\"k" : "\"k") + std::to_string(k + 10) + "\":" + std::to_string(k);
      backward += (k ? ",\"k" : "\"k") + std::to_string(29 - k) + "\":" + std::to_string(19 - k);
    }
    const std::string wide = "HVCOL 2\n" + keys + codecs + "\n" + row + "\n" + row;
    const std::string value = forward + "}," + backward + "}]";
    EXPECT_TRUE(columnar::decodes_to(wide, parse(value))) << wide;
    std::string off = value;
    off.replace(off.rfind(":0}"), 3, ":1}");
    EXPECT_FALSE(columnar::decodes_to(wide, parse(off))) << off;
  }
  for (const auto& c : cases) {
    const json::Value value = parse(c.value);
    const std::optional<json::Value> decoded = columnar::decode(c.wire);
    ASSERT_EQ(decoded && *decoded == value, c.want) << c.wire << " / " << c.value;
    EXPECT_EQ(columnar::decodes_to(c.wire, value), c.want) << c.wire << " / " << c.value;
  }
}

TEST(ColumnarEncode, WritesGoldenTables) {
  const struct {
    std::string_view value;
    std::string_view wire;
    std::string_view decoded;
  } cases[] = {
      {R"([{"name":"ann","id":1},{"name":"bob","id":2}])",
       "HVCOL 2\n2\t\"id\"\t\"name\"\njson\nstr\n1\tann\n2\tbob",
       R"([{"id":1,"name":"ann"},{"id":2,"name":"bob"}])"},
      {R"([{"a":"x","b":null},{"a":"y","b":true}])",
       "HVCOL 2\n2\t\"a\"\t\"b\"\nstr\njson\nx\tnull\ny\ttrue",
       R"([{"a":"x","b":null},{"a":"y","b":true}])"},
      {R"([{"s":"a\tb"},{"s":"c"}])", "HVCOL 2\n1\t\"s\"\njson\n\"a\\tb\"\n\"c\"",
       R"([{"s":"a\tb"},{"s":"c"}])"},
      {R"([{"a\tb":1,"\u00e9":"\"q\"\r"},{"\u00e9":"","a\tb":-0.0}])",
       "HVCOL 2\n2\t\"a\\tb\"\t\"\xc3\xa9\"\njson\nstr\n1\t\"q\"\r\n-0.0\t",
       "[{\"a\\tb\":1,\"\xc3\xa9\":\"\\\"q\\\"\\r\"},{\"a\\tb\":-0.0,\"\xc3\xa9\":\"\"}]"},
      // Keys sort by their bytes: "B" < "a" < "\u00e9".
      {R"([{"a":1,"B":2,"é":3},{"é":4,"a":5,"B":6}])",
       "HVCOL 2\n3\t\"B\"\t\"a\"\t\"\xc3\xa9\"\njson\njson\njson\n2\t1\t3\n6\t5\t4",
       R"([{"B":2,"a":1,"é":3},{"B":6,"a":5,"é":4}])"},
  };
  for (const auto& c : cases) {
    const auto enc = encode(c.value);
    ASSERT_TRUE(enc) << c.value;
    EXPECT_EQ(enc->wire, c.wire) << c.value;
    EXPECT_EQ(json::to_string(enc->decoded), c.decoded) << c.value;
  }
  const Columnar columnar{};
  EXPECT_EQ(columnar.id(), "columnar");
  EXPECT_TRUE(columnar.trusted());
}

TEST(ColumnarEncode, OffersNothingForOtherShapes) {
  for (std::string_view value : {
           R"([{"a":1}])",
           R"([{},{}])",
           R"([{"a":[1]},{"a":2}])",
           R"([{"a":1},{"a":{}}])",
           R"([{"a":1},{"b":1}])",
           R"([{"a":1},{"a":1,"b":2}])",
           R"([{"a":1,"b":2},{"a":1}])",
           R"([{"a":1},2])",
           R"([1,2])",
           R"({"a":1})",
           R"([])",
           R"("HVCOL")",
       })
    EXPECT_FALSE(encode(value)) << value;
}

TEST(ColumnarDecode, ReadsTheRowCountLine) {
  const std::string body = "\n1\t\"a\"\njson\n1\n2";
  for (std::string_view head : {"HVCOL 2", "HVCOL2", "HVCOL +2", "HVCOL 2  ", "HVCOL\t2", "HVCOL 2\r",
                                "HVCOL 002", "HVCOL\xc2\xa0" "2\xe3\x80\x80"})
    EXPECT_EQ(decode_compact(std::string(head) + body), R"([{"a":1},{"a":2}])") << head;
  for (std::string_view head : {"HVCOL -2", "HVCOL", "HVCOL ", "HVCOL 2 x", "HVCOL 0x2", "hvcol 2", "HVCOL 1",
                                "HVCOL 3", " HVCOL 2", "HVCOL++2", "HVCOL\xe2\x80\x8b" "2"})
    EXPECT_FALSE(decode_compact(std::string(head) + body)) << head;
}

TEST(ColumnarDecode, RefusesMalformedTables) {
  const std::string good = "HVCOL 2\n2\t\"id\"\t\"name\"\njson\nstr\n1\tann\n2\tbob";
  ASSERT_TRUE(decode_compact(good));
  for (std::string_view wire : {
           "HVCOL 2\n3\t\"id\"\t\"name\"\njson\nstr\n1\tann\n2\tbob",            // count above the keys
           "HVCOL 2\n1\t\"id\"\t\"name\"\njson\nstr\n1\tann\n2\tbob",            // count below the keys
           "HVCOL 2\n2\tid\t\"name\"\njson\nstr\n1\tann\n2\tbob",                // key without quotes
           "HVCOL 2\n2\t\"id\" x\t\"name\"\njson\nstr\n1\tann\n2\tbob",          // text after a key
           "HVCOL 2\n\t\"id\"\t\"name\"\njson\nstr\n1\tann\n2\tbob",             // no column count
           "HVCOL 2\n2\t\"id\"\t\"name\"\njson\ntext\n1\tann\n2\tbob",           // not a codec
           "HVCOL 2\n2\t\"id\"\t\"name\"\njson\nstr\n1\n2\tbob",                 // too few cells
           "HVCOL 2\n2\t\"id\"\t\"name\"\njson\nstr\n1\tann\tx\n2\tbob",         // too many cells
           "HVCOL 2\n2\t\"id\"\t\"name\"\njson\nstr\n1\tann",                    // missing row
           "HVCOL 2\n2\t\"id\"\t\"name\"\njson\nstr\n1\tann\n2\tbob\n",          // final line feed
           "HVCOL 2\n2\t\"id\"\t\"name\"\njson\nstr\n1\tann\n2\tbob\nextra",     // extra line
           "HVCOL 2\n2\t\"id\"\t\"name\"\njson\nstr\nx\tann\n2\tbob",            // cell not JSON
           "HVCOL 2\n2\t\"id\"\t\"name\"\ndict\t1\t7\nstr\n0\tann\n1\tbob",      // index out of range
           "HVCOL 2\n2\t\"id\"\t\"name\"\njson\nstr",                            // no rows at all
           "HVCOL 2\n2\t\"id\"\t\"name\"\njson\nstr\n1\tann\n2\tb\xe9",          // raw cell not UTF-8
           "HVCOL 2",
           "HVCOL 0",
           "HVCOL 0\n0\n",
           "HVCO 0\n0",
       })
    EXPECT_FALSE(decode_compact(wire)) << wire;
}

TEST(ColumnarDecode, ReadsWhatOtherProducersMayWrite) {
  const struct {
    std::string_view wire;
    std::string_view decoded;
  } cases[] = {
      {"HVCOL 0\n0", "[]"},
      {"HVCOL 2\n0\n\n", "[{},{}]"},
      // Every codec Const: row lines are not read.
      {"HVCOL 3\n2\t\"k\"\t\"v\"\nconst\t\"x\"\nconst\t[1]\nwhatever\n\t\t\n", R"([{"k":"x","v":[1]},{"k":"x","v":[1]},{"k":"x","v":[1]}])"},
      {"HVCOL 2\n3\t\"a\"\t\"b\"\t\"c\"\ndict\t2\t\"on\"\t\"off\"\nconst\t0\naffix\t\"id-\"\t\".x\"\n01\t7\n+1\t",
       R"([{"a":"off","b":0,"c":"id-7.x"},{"a":"off","b":0,"c":"id-.x"}])"},
      // A repeated key keeps its first place and takes the later column's value.
      {"HVCOL 1\n3\t\"a\"\t\"b\"\t\"a\"\njson\njson\njson\n1\t2\t3", R"([{"a":3,"b":2}])"},
      {"HVCOL 1\n1\t \"a\" \njson\n {\"x\" : [1, 2]} ", R"([{"a":{"x":[1,2]}}])"},
      {"HVCOL 1\n1\t\"\"\nstr\n", R"([{"":""}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_compact(c.wire), c.decoded) << c.wire;
}

std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(ColumnarDecode, KeepsResultsWithinTheReadersNestingLimit) {
  // Array and record take two levels; a cell may take the rest.
  const int room = json::max_depth - 2;
  const auto deepest = columnar::decode("HVCOL 1\n1\t\"a\"\njson\n" + nested(room));
  ASSERT_TRUE(deepest);
  EXPECT_TRUE(json::parse(atom::canonicalize(*deepest)));
  EXPECT_TRUE(columnar::decode("HVCOL 1\n1\t\"a\"\nconst\t" + nested(room) + "\n"));
  for (const std::string& wire : {
           "HVCOL 1\n1\t\"a\"\njson\n" + nested(room + 1),
           "HVCOL 1\n1\t\"a\"\nconst\t" + nested(room + 1) + "\n",
           "HVCOL 1\n1\t\"a\"\ndict\t2\t1\t" + nested(room + 1) + "\n0",
       })
    EXPECT_FALSE(columnar::decode(wire)) << wire.substr(0, 40);
}

// Runs the decoders on inputs whose counts promise more than they hold, in
// a child whose address space is capped: a decoder that reserved or looped
// by such a count would fail to allocate and abort the child.
TEST(ColumnarDecode, NeverTrustsACount) {
  std::vector<std::string> hostile = {
      "HVCOL 18446744073709551615\n0",
      "HVCOL 18446744073709551615\n1\t\"a\"\njson\n1\n2",
      "HVCOL 4000000000\n1\t\"a\"\nstr\nx",
      "HVCOL 1\n18446744073709551615\t\"a\"\njson\n1",
      "HVCOL 1\n1000000000\t\"a\"\njson\n1",
      "HVCOL 2\n1\t\"a\"\ndict\t18446744073709551615\t1\n0\n0",
      "HVCOL 2\n1\t\"a\"\ndict\t4000000000\t1\n0\n0",
  };
  // Every table with whole lines cut off its end.
  const std::string good = "HVCOL 3\n2\t\"id\"\t\"n\"\ndict\t1\t\"x\"\njson\n0\t1\n0\t2\n0\t3";
  for (std::size_t at = good.find('\n'); at != std::string::npos; at = good.find('\n', at + 1)) {
    hostile.push_back(good.substr(0, at));
    hostile.push_back(good.substr(0, at + 1));
  }

  const int status = test::in_capped_child(256u << 20, [&] {
    for (const std::string& wire : hostile) {
      if (columnar::decode(wire) || codecs::decode(wire)) return 1;
    }
    if (column::parse_codec("dict\t18446744073709551615\t1") || column::parse_codec("dict\t4000000000\t1"))
      return 2;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

// Constant columns need no bytes per row: 2,000 of them over 200,000 empty
// rows would decode to 400 million members from a quarter megabyte. The
// fault: nothing bounded such a table, which was built member by member;
// every row is now charged to the decode budget before it is built.
TEST(ColumnarRegression, ConstantColumnsStoodForBillionsOfMembers) {
  std::string wide = "HVCOL 200000\n2000";
  for (int j = 0; j < 2000; ++j) wide += "\t\"k" + std::to_string(j) + "\"";
  for (int j = 0; j < 2000; ++j) wide += "\nconst\t1";
  wide += std::string(200000, '\n');
  const int status = test::in_capped_child(256u << 20, [&] { return columnar::decode(wide) || codecs::decode(wide) ? 1 : 0; });
  EXPECT_EQ(status, 0);
}

// A constant or dictionary column copies one value, however long, into
// every row: 8,000 rows of an 8,000-element constant stand for 64 million
// values in 32 KB. The decode budget refuses such a table long before its
// rows are built, in little memory, through verification too.
TEST(ColumnarDecode, RefusesTablesThatCopyLongValuesIntoEveryRow) {
  std::string elements;
  for (int i = 0; i < 8000; ++i) elements += i == 0 ? "0" : ",0";
  const std::string constant = "HVCOL 8000\n1\t\"a\"\nconst\t[" + elements + "]" + std::string(8000, '\n');
  std::string dict_rows = "HVCOL 8000\n1\t\"a\"\ndict\t1\t[" + elements + "]";
  for (int i = 0; i < 8000; ++i) dict_rows += "\n0";
  const std::string request_const = "{\"wire\":" + json::quote(constant) + ",\"hash\":\"" + std::string(64, '0') + "\"}";
  const int status = test::in_capped_child(64u << 20, [&] {
    if (columnar::decode(constant) || columnar::decode(dict_rows)) return 1;
    return test::call_export(hv_verify, request_const) == R"({"ok":false})" ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
  // A table of the same shape within the budget still decodes.
  std::string small = "HVCOL 100\n1\t\"a\"\nconst\t[" + elements.substr(0, 199) + "]" + std::string(100, '\n');
  EXPECT_TRUE(columnar::decode(small));
}

TEST(ColumnarVerify, IsTheFirstDecoder) {
  ASSERT_FALSE(codecs::decoders().empty());
  EXPECT_EQ(codecs::decoders().front().format, "HVCOL");

  const std::string source = R"([{"name":"ann","id":1},{"name":"bob","id":2}])";
  const std::string cert = certificate::certify(source);
  const auto enc = encode(source);
  ASSERT_TRUE(enc);
  EXPECT_TRUE(certificate::verify(enc->wire, cert));
  EXPECT_FALSE(certificate::verify(enc->wire + "\n", cert));
  EXPECT_FALSE(certificate::verify("HVCOL 2\n2\t\"id\"\t\"name\"\njson\nstr\n1\tann\n3\tbob", cert));
  // A table's own text is never what it stands for.
  EXPECT_FALSE(certificate::verify(enc->wire, certificate::hash(enc->wire)));
  const std::string broken = "HVCOL 2\nnot a table";
  EXPECT_TRUE(certificate::verify(broken, certificate::hash(broken)));
}

// ---- round trip over generated arrays of flat records ----

class RecordGenerator {
 public:
  explicit RecordGenerator(unsigned seed) : rng_(seed) {}

  // The JSON text of an array of at least two records with the same keys,
  // written with varying key order, whitespace and escapes.
  std::string next() {
    const std::size_t ncols = 1 + pick(7);
    std::vector<std::string> keys;
    while (keys.size() < ncols) {
      std::string k = text(pick(3) == 0 ? 0 : 1 + pick(6));
      if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(std::move(k));
    }
    // Per column a flavour: plain strings, strings with tabs or line feeds,
    // or anything.
    std::vector<int> flavour(ncols);
    for (int& f : flavour) f = static_cast<int>(pick(3));

    const std::size_t nrows = 2 + pick(30);
    std::string out = "[";
    for (std::size_t r = 0; r < nrows; ++r) {
      if (r) out += pick(4) == 0 ? " ,\n" : ",";
      std::vector<std::size_t> order(ncols);
      for (std::size_t j = 0; j < ncols; ++j) order[j] = j;
      if (pick(3) == 0) std::shuffle(order.begin(), order.end(), rng_);
      out += '{';
      for (std::size_t i = 0; i < ncols; ++i) {
        if (i) out += ',';
        literal(keys[order[i]], out);
        out += pick(5) == 0 ? " : " : ":";
        value(flavour[order[i]], out);
      }
      out += '}';
    }
    out += ']';
    return out;
  }

 private:
  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }

  std::string text(std::size_t len, bool controls = true) {
    static const char* const plain[] = {"a", "Z", "0", " ", "-", "/", "\"", "\\", "\r", "\xc3\xa9",
                                        "\xe6\x97\xa5", "\xf0\x9f\x8e\x89", "\x01", "\x7f", "null", "1"};
    static const char* const special[] = {"\t", "\n"};
    std::string s;
    for (std::size_t i = 0; i < len; ++i) s += controls && pick(8) == 0 ? special[pick(2)] : plain[pick(16)];
    return s;
  }

  // Writes a string literal, sometimes with \u escapes for non-ASCII.
  void literal(std::string_view s, std::string& out) {
    if (pick(4) != 0 || s.find('\\') != std::string_view::npos) {
      json::write_string(s, out);
      return;
    }
    out += '"';
    for (unsigned char c : s) {
      if (c == '"' || c < 0x20) {
        static const char kHex[] = "0123456789ABCDEF";
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      } else if (c == '/') {
        out += "\\/";
      } else {
        out += static_cast<char>(c);
      }
    }
    out += '"';
  }

  void value(int flavour, std::string& out) {
    static const char* const numbers[] = {"0", "-0", "7", "-12", "3.25", "-0.0", "1e5", "1E-5", "2.5e+10",
                                          "-1.0E0", "123456789012345678901234567890", "0.000001"};
    static const char* const literals[] = {"true", "false", "null"};
    if (flavour < 2) {
      literal(text(pick(12), flavour == 1), out);
      return;
    }
    switch (pick(3)) {
      case 0:
        literal(text(pick(12)), out);
        return;
      case 1:
        out += numbers[pick(12)];
        return;
      default:
        out += literals[pick(3)];
        return;
    }
  }

  std::mt19937 rng_;
};

TEST(ColumnarRoundTrip, EveryOfferedTableIsAdmittedAndVerifies) {
  RecordGenerator gen(2024);
  const Columnar columnar{};
  const ByteCounter bytes;
  const admit::ReEncode reencode = [&columnar](const json::Value& v) { return columnar.try_encode(v, ByteCounter()); };
  for (int round = 0; round < 300; ++round) {
    const std::string text = gen.next();
    const json::Value source = parse(text);
    const std::optional<Encoded> enc = columnar.try_encode(source, ByteCounter());
    ASSERT_TRUE(enc) << text;

    const auto admitted = admit::admit(source, *enc, reencode, true);
    ASSERT_TRUE(std::holds_alternative<Admission>(admitted)) << text << "\n" << enc->wire;
    ASSERT_TRUE(certificate::verify(enc->wire, certificate::certify(text))) << text << "\n" << enc->wire;

    // The header lines and row lines are those of the quick codec choice over
    // each column's values.
    const json::Array& rows = source.array_items();
    std::vector<std::string> keys;
    for (const json::Member& m : rows.front().members()) keys.emplace_back(m.key.view());
    std::sort(keys.begin(), keys.end());
    std::vector<std::vector<std::string>> cells;
    std::string want = "HVCOL " + std::to_string(rows.size()) + "\n" + std::to_string(keys.size());
    for (const std::string& k : keys) want += "\t" + column::string_token(k);
    for (const std::string& k : keys) {
      std::vector<const json::Value*> values;
      for (const json::Value& row : rows) values.push_back(row.find(k));
      const ColumnCodec codec = column::choose_codec(values, bytes, true);
      want += "\n" + column::codec_header(codec);
      cells.push_back(*column::render_cells(codec, values));
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
      want += '\n';
      for (std::size_t j = 0; j < keys.size(); ++j) want += (j ? "\t" : "") + cells[j][r];
    }
    ASSERT_EQ(enc->wire, want) << text;
  }
}

}  // namespace
