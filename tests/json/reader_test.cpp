#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/atom.h"
#include "json/colliding_keys.h"
#include "json/parser_impl.h"
#include "json/reader.h"
#include "json/writer.h"

using hv::json::Kind;
using hv::json::parse;
using hv::json::Value;

namespace {

std::string compact(std::string_view text) {
  auto v = parse(text);
  return v ? hv::json::to_string(*v) : std::string("<not json>");
}

TEST(JsonReader, AcceptsAndRejects) {
  struct Case {
    std::string_view text;
    bool json;
  };
  const Case cases[] = {
      {"{}", true},
      {" \t\r\n{} \n", true},
      {"{} x", false},
      {"[1][2]", false},
      {"false5", false},
      {"null\n", true},
      {"", false},
      {" ", false},
      {"\xef\xbb\xbf{}", false},     // a byte order mark is not whitespace
      {"[1,]", false},
      {"[01]", false},
      {"[1.]", false},
      {"[.5]", false},
      {"[1e]", false},
      {"[-]", false},
      {"[NaN]", false},
      {"\"a\x01\"", false},          // raw control character
      {"\"\\u0000\"", true},
      {"\"\\ud834\\udd1e\"", true},  // surrogate pair
      {"\"\\ud834\"", false},
      {"\"\\udd1e\"", false},
      {"\"\xc3\xa9\"", true},
      {"\"\xc3\"", false},           // truncated UTF-8
      {"\"\xed\xa0\x80\"", false},   // UTF-8 surrogate
      {"\"\xf4\x90\x80\x80\"", false},
      {"\"\xc0\xaf\"", false},       // overlong
      {"{\"a\" 1}", false},
      {"{\"a\":1,}", false},
      {"[\x0b]", false},             // vertical tab is not whitespace
      {"tru", false},
      {"/*c*/1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse(c.text).has_value(), c.json) << c.text;
    EXPECT_EQ(hv::json::is_json(c.text), c.json) << c.text;
  }
}

TEST(JsonReader, NumbersKeepTheirText) {
  EXPECT_EQ(compact("[-0, 1.50, 1e5]"), "[0,1.50,1e5]");
  EXPECT_EQ(compact("[-0.0,1E+05,-1e-7,0]"), "[-0.0,1E+05,-1e-7,0]");
  EXPECT_EQ(compact("[123456789012345678901234567890,-9223372036854775808,18446744073709551615]"),
            "[123456789012345678901234567890,-9223372036854775808,18446744073709551615]");
  EXPECT_EQ(compact("1E400"), "1E400");
  EXPECT_EQ(compact("-0"), "0");
}

TEST(JsonReader, RepeatedKeyKeepsFirstPositionAndLastValue) {
  EXPECT_EQ(compact(R"({"a":1,"b":2,"a":3})"), R"({"a":3,"b":2})");
  EXPECT_EQ(compact(R"({"a":1,"\u0061":2})"), R"({"a":2})");
  // Past the linear-scan size the index takes over; same rule.
  std::string wide = "{";
  for (int i = 0; i < 40; ++i) wide += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  wide += "\"k7\":\"last\",\"k39\":null}";
  auto v = parse(wide);
  ASSERT_TRUE(v);
  ASSERT_EQ(v->members().size(), 40u);
  EXPECT_EQ(v->members()[7].key.view(), "k7");
  EXPECT_EQ(v->members()[7].value.text(), "last");
  EXPECT_TRUE(v->members()[39].value.is_null());
}

// The fault: the key index hashed without a key, so keys crafted to share
// slots made one object quadratic; it now hashes under a per-process key.
TEST(JsonReaderRegression, KeysCraftedToCollideWereQuadratic) {
  // 2,000 keys in the first 16 slots of 8,192 under the old unkeyed hash.
  const std::vector<std::string> keys = hv::test::colliding_keys(2000, 13, 16);
  auto key_at = [&keys](std::uint32_t i) { return std::string_view(keys[i]); };

  // Under that hash they form one run: inserting them walks ~n^2/2 slots.
  std::vector<bool> used(8192);
  std::size_t unkeyed_probes = 0;
  for (const std::string& k : keys) {
    std::size_t i = hv::test::unkeyed_index_hash(k) & 8191;
    for (++unkeyed_probes; used[i]; ++unkeyed_probes) i = (i + 1) & 8191;
    used[i] = true;
  }
  EXPECT_GT(unkeyed_probes, keys.size() * keys.size() / 4);

  // The keyed index walks about 1.5 slots per key for them, like any keys.
  hv::json::detail::KeyIndex index;
  for (std::uint32_t i = 0; i < keys.size(); ++i) ASSERT_EQ(index.find_or_insert(keys[i], i, key_at), -1);
  EXPECT_LT(index.probes(), 4 * keys.size());
  for (std::uint32_t i = 0; i < keys.size(); i += 97)
    EXPECT_EQ(index.find_or_insert(keys[i], 0, key_at), static_cast<std::int64_t>(i));

  // The reader and the duplicate test still find a repeat among them.
  std::vector<std::string> repeated = keys;
  repeated.push_back(keys[1234]);
  const std::string text = hv::test::object_of(repeated);
  auto v = parse(text);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->members().size(), keys.size());
  EXPECT_TRUE(hv::atom::has_duplicate_keys(text));
  EXPECT_FALSE(hv::atom::has_duplicate_keys(hv::test::object_of(keys)));
}

TEST(JsonReader, NestingLimitIs127) {
  const auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(parse(nested(127)));
  EXPECT_FALSE(parse(nested(128)));
  std::string objects;
  for (int i = 0; i < 127; ++i) objects += "{\"a\":";
  objects += "1" + std::string(127, '}');
  EXPECT_TRUE(parse(objects));
  objects = "[" + objects + "]";
  EXPECT_FALSE(parse(objects));
}

TEST(JsonReader, DecodesEscapes) {
  auto v = parse(R"(["\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"])");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->array_items()[0].text(), "\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80");
}

// Runs of escapes (the line breaks and indentation of a text in a string)
// decode whole, and end at a closing quote, a plain byte, a \u escape, a bad
// escape or the end of the input, in short strings and in long ones. Long
// runs of one escape, which go 8 at a time, take every length around a
// 16-byte step.
TEST(JsonReader, RunsOfEscapesDecodeAndEndAnywhere) {
  const std::string pad(hv::json::detail::kLargeBlock, 'p');
  std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"(\n\n\t\t\r\n)", "\n\n\t\t\r\n"},
      {R"(a\n\n\nb\t\t)", "a\n\n\nb\t\t"},
      {R"(\n\n\u0041\n\/\\\")", "\n\nA\n/\\\""},
      {R"(\t\t\ud83d\ude00\b\f)", "\t\t\xf0\x9f\x98\x80\b\f"},
      {R"(\n\n\q)", std::nullopt},
      {R"(\n\n\)", std::nullopt},
      {R"(\n\n\u00)", std::nullopt},
  };
  for (std::size_t n : {7u, 8u, 9u, 15u, 16u, 17u, 40u}) {
    auto times = [n](std::string_view s) {
      std::string out;
      for (std::size_t i = 0; i < n; ++i) out += s;
      return out;
    };
    cases.emplace_back(times(R"(\n)") + "x", times("\n") + "x");
    cases.emplace_back(times(R"(\t)") + R"(\n)", times("\t") + "\n");
    cases.emplace_back(times(R"(\\)") + R"(\")", times("\\") + "\"");
    cases.emplace_back(times(R"(\")"), times("\""));
    cases.emplace_back(times(R"(\n)") + R"(\u0041)", times("\n") + "A");
    cases.emplace_back(times(R"(\n)") + R"(\q)", std::nullopt);
  }
  for (const auto& [literal, text] : cases) {
    for (const std::string& before : {std::string(), pad}) {
      const std::string json = "[\"" + before + literal + "\"]";
      const auto v = parse(json);
      ASSERT_EQ(v.has_value(), text.has_value()) << literal << " after " << before.size();
      if (v) {
        EXPECT_EQ(v->array_items()[0].text(), before + *text) << literal;
      }
      // Cut off before its closing quote, the literal is refused.
      EXPECT_FALSE(parse(json.substr(0, json.size() - 2))) << literal;
    }
  }
}

TEST(JsonReader, LongEscapedStringsDecodeWhole) {
  // Long escaped strings decode into one buffer sized from the literal's
  // extent; past a cache block the tree takes that buffer over.
  constexpr std::size_t block = hv::json::detail::kLargeBlock;
  const std::string piece = "ab\"c\n\xc3\xa9\xf0\x9f\x98\x80/\\\x01";
  // Past the mapping size, the buffer stays mapped or moves to the heap,
  // as the decoded text is longer or shorter than that.
  constexpr std::size_t mapped = hv::huge_pages::kMapFrom;
  for (std::size_t target : {std::size_t(100), block - 40, block + 3, block * 3, mapped - 1000, mapped + 100000}) {
    std::string text;
    while (text.size() < target) text += piece;
    std::string literal = "\"";
    for (char c : text) {  // every escape form the grammar has
      switch (c) {
        case '"': literal += "\\\""; break;
        case '\\': literal += "\\\\"; break;
        case '\n': literal += "\\n"; break;
        case '/': literal += "\\/"; break;
        case '\x01': literal += "\\u0001"; break;
        default: literal += c;
      }
    }
    literal += "\"";
    for (const std::string& json : {literal, "[" + literal + "," + literal + "]", "{" + literal + ":" + literal + "}"}) {
      auto v = parse(json);
      ASSERT_TRUE(v) << target;
      const Value& s = v->is_string() ? *v : v->is_array() ? v->array_items()[1] : v->members()[0].value;
      EXPECT_EQ(s.text(), text) << target;
      if (v->is_object()) {
        EXPECT_EQ(v->members()[0].key.view(), text);
      }
      EXPECT_TRUE(hv::json::is_json(json));
    }
    // Surrogate pairs decode too, and a literal cut short anywhere in its
    // last escapes is refused.
    EXPECT_EQ(parse(literal.substr(0, literal.size() - 1) + "\\ud83d\\ude00\"")->text(), text + "\xf0\x9f\x98\x80");
    for (std::string_view tail : {"", "\\", "\\u00", "\\x\"", "\\ud83d\"", "\\ud83d\\u0041\""})
      EXPECT_FALSE(parse(literal.substr(0, literal.size() - 1) + std::string(tail))) << target << " " << tail;
  }
}

TEST(JsonReader, EscapeDenseLongStringsDecodeWithAnyTail) {
  // JSON quoted inside a long string escapes every few bytes; its plain runs
  // are copied 16 bytes at a time, so the literal's end falls at every
  // offset of a step here, with the string alone and followed by more text.
  std::string text, literal;
  while (text.size() <= hv::json::detail::kLargeBlock) {
    text += "{\"k\":[\"ab\",\"\\\"]}\n";
    literal += "{\\\"k\\\":[\\\"ab\\\",\\\"\\\\\\\"]}\\n";
  }
  for (std::size_t tail = 0; tail < 40; ++tail) {
    const std::string t = text + std::string(tail, 'z');
    const std::string l = "\"" + literal + std::string(tail, 'z') + "\"";
    for (const std::string& json : {l, "[" + l + ",1]", "{\"a\":" + l + "}"}) {
      const auto v = parse(json);
      ASSERT_TRUE(v) << tail;
      const Value& s = v->is_string() ? *v : v->is_array() ? v->array_items()[0] : v->members()[0].value;
      EXPECT_EQ(s.text(), t) << tail;
    }
    EXPECT_FALSE(parse(l.substr(0, l.size() - 1))) << tail;
  }
}

// Whether every array and member list in `v` is exactly sized.
bool exactly_sized(const Value& v) {
  if (v.is_array()) {
    if (v.array_items().capacity() != v.array_items().size()) return false;
    for (const Value& e : v.array_items())
      if (!exactly_sized(e)) return false;
  } else if (v.is_object()) {
    if (v.members().members().capacity() != v.members().size()) return false;
    for (const auto& m : v.members())
      if (!exactly_sized(m.value)) return false;
  }
  return true;
}

TEST(JsonReader, LongArraysAreCountedAheadAndExactlySized) {
  // Past kCountAheadAfter values an array's remaining values are counted
  // ahead of the parse: commas, quotes and brackets inside strings and
  // nested containers must not count, and one long array may sit inside
  // another or follow one.
  constexpr std::size_t ahead = hv::json::detail::kCountAheadAfter;
  const std::vector<std::string_view> items = {R"("a,]")",    R"("\"")", R"("\\")",  R"([1,[2,"]"]])",
                                               R"({"k":"}],"})", "null",    R"("x\\\"y[")", "[]"};
  // Runs of values with neither brackets nor escapes, whose strings with
  // commas start and end at every place within 16 bytes.
  const std::vector<std::string_view> flat = {R"("a,b")", "1", R"(",,,,,,,,,,,,,,,,,,,,,,,,,")", R"("")", R"(",")",
                                              "true", R"("x,,y")"};
  const auto array = [&](std::size_t n, const std::vector<std::string_view>& of) {
    std::string s = "[";
    for (std::size_t i = 0; i < n; ++i) (s += i ? "," : "") += of[i % of.size()];
    return s + "]";
  };
  const std::string a = array(ahead, items), b = array(ahead + 1, items), c = array(2 * ahead + 3, items);
  const std::string f = array(ahead + 5, flat);
  const std::string cases[] = {
      array(ahead - 1, items), a, b, c, f,
      "{\"x\":" + c + ",\"y\":" + b + "}",  // one after another
      "[" + c + "," + b + "]",                // inside another, counted ahead itself
      "[1,2," + c.substr(0, c.size() - 1) + "," + c + "]]",  // a long one inside a long one
      "[" + f + "," + c + "]",
      "[" + f.substr(0, f.size() - 1) + ",\"}\"," + f + ",{\"k\":[1,\",\",2]}," + f + "]]",
  };
  for (const std::string& text : cases) {
    const auto v = parse(text);
    ASSERT_TRUE(v) << text.size();
    EXPECT_EQ(hv::json::to_string(*v), text) << text.size();
    EXPECT_TRUE(exactly_sized(*v)) << text.size();
    // Cut short or spoilt after the count, the text is refused.
    EXPECT_FALSE(parse(text.substr(0, text.size() - 1))) << text.size();
    EXPECT_FALSE(parse(text.substr(0, text.size() - 2) + ",]")) << text.size();
    EXPECT_FALSE(parse(text.substr(0, text.size() - 1) + ",\"]")) << text.size();
  }
}

TEST(JsonReader, HostileInputIsRefusedWithoutCrashing) {
  EXPECT_FALSE(parse(std::string(1 << 20, '[')));
  EXPECT_FALSE(parse(std::string(1 << 20, '{')));
  EXPECT_FALSE(hv::json::is_json(std::string(1 << 20, '[')));
  EXPECT_FALSE(parse("{\"\xff\":1}"));
  std::string big = "[";
  for (int i = 0; i < 200000; ++i) big += "\"abcdefghijklmnopqrstuvwxyz0123456789\",";
  big += "1";
  EXPECT_FALSE(parse(big));  // unclosed
  big += "]";
  auto v = parse(big);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->array_items().size(), 200001u);
}

// The reader's word that a text is its own canonical JSON is what writing
// the canonical JSON and comparing would say: each case differs from a
// canonical text in one thing the writer spells its own way. Every case is
// read alone, inside an object's value (a key before it) and after a string
// longer than a cache block.
TEST(JsonReader, TellsWhetherTheTextIsItsOwnCanonicalJson) {
  const std::string_view cases[] = {
      R"({"a":1,"b":[true,false,null],"c":{"d":"x"}})",
      R"({"b":1,"a":2})",
      R"({"a":1,"ab":2,"b":3})",
      R"({"ab":1,"a":2})",
      "{\"z\":1,\"\xc3\xa9\":2}",
      "{\"\xc3\xa9\":1,\"z\":2}",
      R"({"a":{"b":1,"c":2},"b":{"a":1}})",
      R"({"a":{"c":1,"b":2}})",
      R"({"a":1,"a":2})",
      R"([1, 2])",
      "[1,\n2]",
      " [1]",
      "[1] ",
      "{\"a\" :1}",
      "[-0]",
      "[-0.0,0,-1,1e5,1E+5,0.50]",
      R"(["\"\\\n\r\t"])",
      R"(["\/"])",
      R"(["\b"])",
      R"(["\f"])",
      R"(["\u0008\u000c\u0001\u001f"])",
      R"(["\u001F"])",
      R"(["\u000A"])",
      R"(["\u0009"])",
      R"(["\u000a"])",
      R"(["\u000d"])",
      R"(["\u0041"])",
      R"(["\u00e9"])",
      R"(["\ud83d\ude00"])",
      R"(["\n\n\/\n"])",
      R"(["\t\t\b"])",
      R"(["\t\t\n"])",
      "[\"\xc3\xa9\x7f/\"]",
      R"({"\/":1})",
      R"({"\n":1})",
      "\"a\"",
      "\"\\/\"",
      "[]",
      "{}",
      "[[],{}]",
  };
  const std::string long_text = "\"" + std::string(hv::json::detail::kLargeBlock + 5, 'x') + "\"";
  for (const std::string_view c : cases) {
    for (const std::string& text : {std::string(c), "{\"k\":" + std::string(c) + "}", "[" + long_text + "," + std::string(c) + "]"}) {
      bool repeated = false, canonical = false;
      const auto v = parse(text, repeated, canonical);
      ASSERT_TRUE(v) << text;
      EXPECT_EQ(canonical, hv::atom::canonicalize(*v) == text) << text;
    }
  }
  // Each two-character escape inside a string longer than a cache block,
  // at every place within a 16-byte step.
  const std::string tail(hv::json::detail::kLargeBlock, 'y');
  for (const std::string_view escape : {"\\/", "\\b", "\\f", "\\\"", "\\\\", "\\n", "\\t", "\\r"}) {
    for (std::size_t at = 0; at < 17; ++at) {
      const std::string text = "[\"" + std::string(at, 'x') + std::string(escape) + tail + "\"]";
      bool repeated = false, canonical = false;
      const auto v = parse(text, repeated, canonical);
      ASSERT_TRUE(v) << escape;
      EXPECT_EQ(canonical, hv::atom::canonicalize(*v) == text) << escape << " at " << at;
    }
  }
}

}  // namespace
