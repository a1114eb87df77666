#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/atom.h"
#include "json/reader.h"
#include "json/writer.h"

namespace {

std::string canonical(std::string_view text) {
  auto v = hv::json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? hv::atom::canonicalize(*v) : std::string();
}

TEST(Canonical, SortsKeysByBytesAndKeepsNumberText) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"b":1,"a":[true,null,-0.0,1E5]})", R"({"a":[true,null,-0.0,1E5],"b":1})"},
      {"[-0, 1.50, 1e5]", "[0,1.50,1e5]"},
      {R"({"b":1,"B":2,"a":3})", R"({"B":2,"a":3,"b":1})"},
      {R"({"ab":1,"a":2,"\u00e9":3,"z":4})", R"({"a":2,"ab":1,"z":4,"é":3})"},
      {R"({"x":{"d":1,"c":2},"y":[{"d":1,"c":2},{"c":3,"d":4}]})",
       R"({"x":{"c":2,"d":1},"y":[{"c":2,"d":1},{"c":3,"d":4}]})"},
      {"[]", "[]"},
      {"{}", "{}"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(canonical(in), out) << in;
}

TEST(Canonical, ReusedKeyOrderFollowsEachObjectsOwnKeys) {
  // Consecutive objects with different key orders must not share a sort.
  EXPECT_EQ(canonical(R"([{"b":1,"a":2},{"a":3,"b":4},{"b":5,"a":6},{"c":1}])"),
            R"([{"a":2,"b":1},{"a":3,"b":4},{"a":6,"b":5},{"c":1}])");
  // Each order's keys are written once and reused: escaped keys, keys that
  // change at one depth under other parents, and a key past the staging buffer.
  EXPECT_EQ(canonical(R"([{"a\"b":1,"\b":{"y":1,"x":2}},{"a\"b":3,"\b":{"y":3,"x":4}},{"x\n":{"x":5}}])"),
            R"([{"\u0008":{"x":2,"y":1},"a\"b":1},{"\u0008":{"x":4,"y":3},"a\"b":3},{"x\n":{"x":5}}])");
  const std::string long_key(9000, 'k');
  const std::string wide = "[{\"" + long_key + "\":1,\"a\":2},{\"" + long_key + "\":3,\"a\":4}]";
  EXPECT_EQ(canonical(wide), "[{\"a\":2,\"" + long_key + "\":1},{\"a\":4,\"" + long_key + "\":3}]");
}

TEST(Canonical, StringEscapesDifferFromCompactOnlyForBackspaceAndFormFeed) {
  const std::string s = "\b\f\x7f\xc3\xa9\xe2\x80\xa8\x0b\x1f";
  std::string c;
  hv::atom::write_json_string(s, c);
  EXPECT_EQ(c, "\"\\u0008\\u000c\x7f\xc3\xa9\xe2\x80\xa8\\u000b\\u001f\"");
  EXPECT_EQ(hv::json::quote(s), "\"\\b\\f\x7f\xc3\xa9\xe2\x80\xa8\\u000b\\u001f\"");
}

TEST(Canonical, StreamedInPiecesIsTheWholeText) {
  // Past the staging buffer, and with strings long enough to bypass it.
  std::string text = "[";
  for (int i = 0; i < 400; ++i)
    text += std::string(i ? "," : "") + R"({"z":)" + std::to_string(i) + R"(,"a":"line\t)" +
            std::string(i % 50 == 0 ? 6000 : 20, 'x') + "\"}";
  text += "]";
  const auto v = hv::json::parse(text);
  ASSERT_TRUE(v);
  std::string streamed;
  std::size_t pieces = 0;
  struct Out {
    std::string* text;
    std::size_t* pieces;
  } out{&streamed, &pieces};
  hv::atom::write_canonical(
      *v,
      [](void* c, std::string_view piece) {
        auto* o = static_cast<Out*>(c);
        o->text->append(piece);
        ++*o->pieces;
      },
      &out);
  EXPECT_EQ(streamed, hv::atom::canonicalize(*v));
  EXPECT_GT(pieces, 2u);
}

// Written while the value is freed, the canonical JSON is the one written
// from the whole value, and the value is left null. Keys of objects met
// again at one depth are compared with a freed object's keys; a control
// character sorts first by its byte but last by its escape.
TEST(Canonical, WrittenWhileFreeingIsTheWholeText) {
  const std::string long_key(40, 'k');
  const std::string texts[] = {
      R"([{"b":1,"a":{"d":1,"c":[2,{"f":1,"e":2}]}},{"b":2,"a":{"d":3,"c":[]}},{"b":3,"a":{"c":1,"d":2}},7,{"b":4}])",
      "{\"x\":1,\"A\":2,\"\\u0001\":3," R"("b":{"z":1,"y":{"q":1,"p":2}},"a":[{"s":1,"r":2}],")" + long_key + R"(":"v"})",
      R"({")" + long_key + R"(1":{"b":1,"a":2},")" + long_key + R"(0":{"b":3,"a":4},"a\"b":{"b":5,"a":6}})",
      R"({"only":{"b":1,"a":2}})",
      "[]",
      "{}",
      R"("a\tstring")",
      "12.50",
  };
  for (const std::string& text : texts) {
    auto v = hv::json::parse(text);
    ASSERT_TRUE(v) << text;
    const std::string whole = hv::atom::canonicalize(*v);
    std::string out = "prefix:";
    hv::atom::write_canonical_releasing(*v, out);
    EXPECT_EQ(out, "prefix:" + whole) << text;
    EXPECT_TRUE(v->is_null()) << text;
  }
  // Into a string whose buffers are mapped from 2 MiB on: an object and an
  // array whose canonical JSON grows past that, and a small object.
  std::string members;
  for (int i = 40000; i > 0; --i) {  // distinct keys out of order
    if (!members.empty()) members += ',';
    members += "\"m" + std::to_string(i * 7919 % 40009) + R"(":{"b":"a value of some length","a":1})";
  }
  for (const std::string& text : {"{" + members + "}", "[{" + members + "},2]", texts[1]}) {
    auto v = hv::json::parse(text);
    ASSERT_TRUE(v);
    const std::string whole = hv::atom::canonicalize(*v);
    hv::huge_pages::String out = "prefix:";
    hv::atom::write_canonical_releasing(*v, out);
    EXPECT_TRUE(std::string_view(out) == "prefix:" + whole) << text.size();
    EXPECT_TRUE(v->is_null());
    out.clear();
    hv::atom::write_canonical(*hv::json::parse(text), out);
    EXPECT_TRUE(std::string_view(out) == whole) << text.size();
  }
}

TEST(AtomWalk, YieldsKeysAndScalarsInOrder) {
  auto v = hv::json::parse(R"({"k":[1,"x",false,null],"e":{}})");
  ASSERT_TRUE(v);
  std::vector<hv::Atom> atoms;
  hv::atom::walk(*v, atoms);
  const std::vector<std::pair<std::string_view, int>> expected = {
      {"k", 0}, {"1", 1}, {"x", 2}, {"false", 3}, {"null", 4}, {"e", 0}};
  ASSERT_EQ(atoms.size(), expected.size());
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    EXPECT_EQ(atoms[i].text, expected[i].first);
    EXPECT_EQ(atoms[i].kind, expected[i].second);
  }
  for (std::string_view empty : {"[]", "{}", "[[],{}]"}) EXPECT_EQ(hv::atom::count(*hv::json::parse(empty)), 0u);
  EXPECT_EQ(hv::atom::count(*hv::json::parse("\"x\"")), 1u);
}

TEST(DuplicateKeys, StreamingTest) {
  std::string wide = "{";
  for (int i = 0; i < 50; ++i) wide += "\"k" + std::to_string(i) + "\":1,";
  const struct {
    std::string text;
    bool dup;
  } cases[] = {
      {R"({"a":1,"a":2})", true},
      {R"({"a":{"b":1},"b":2})", false},
      {R"([{"a":1},{"a":2}])", false},
      {R"({"a":1,"\u0061":2})", true},
      {R"([{"a":1,"a":2})", false},        // never closed
      {R"({"a":1,"a":2} x)", true},        // trailing text is not read
      {R"({"a":1,"a":2,)", false},         // error after the duplicate
      {R"([1,{"x":{"y":1,"y":1}}])", true},
      {wide + "\"k3\":2}", true},
      {wide + "\"k50\":2}", false},
      {std::string(128, '[') + std::string(128, ']'), false},
      {"{\"\xff\":1,\"\xff\":1}", false},  // invalid UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hv::atom::has_duplicate_keys(c.text), c.dup) << c.text;
    // The reader notes the same repeat whenever the whole text is JSON (the
    // engine relies on it in place of the streaming test).
    bool repeated = !c.dup;
    if (hv::json::parse(c.text, repeated)) {
      EXPECT_EQ(repeated, c.dup) << c.text;
    }
  }
}

}  // namespace
