#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

using hv::json::Value;

namespace {

Value parsed(std::string_view text) {
  auto v = hv::json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : Value();
}

TEST(JsonValue, EqualityIgnoresMemberOrderOnly) {
  EXPECT_EQ(parsed(R"({"a":1,"b":[2,{"c":3,"d":4}]})"), parsed(R"({"b":[2,{"d":4,"c":3}],"a":1})"));
  EXPECT_NE(parsed("[1,2]"), parsed("[2,1]"));
  EXPECT_NE(parsed("1"), parsed("1.0"));
  EXPECT_NE(parsed("1"), parsed("\"1\""));
  EXPECT_NE(parsed(R"({"a":1})"), parsed(R"({"a":1,"b":2})"));
  EXPECT_NE(parsed(R"({"a":1,"b":2})"), parsed(R"({"a":1,"c":2})"));
  std::string wide_a = "{", wide_b = "{";
  for (int i = 0; i < 30; ++i) {
    wide_a += (i ? "," : "") + std::string("\"k") + std::to_string(i) + "\":" + std::to_string(i);
    wide_b += (i ? "," : "") + std::string("\"k") + std::to_string(29 - i) + "\":" + std::to_string(29 - i);
  }
  EXPECT_EQ(parsed(wide_a + "}"), parsed(wide_b + "}"));
}

TEST(JsonValue, InsertReplacesInPlace) {
  hv::json::Object o;
  o.insert("a", Value::number("1"));
  o.insert("b", Value::number("2"));
  o.insert("a", Value::string("x"));
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o[0].key.view(), "a");
  EXPECT_EQ(o[0].value.text(), "x");
  EXPECT_TRUE(o.erase("a"));
  EXPECT_FALSE(o.erase("a"));
  EXPECT_EQ(o.size(), 1u);
}

// Around the inline limit, and with 0xFF bytes (the large form's tag value)
// filling the inline buffer.
TEST(JsonValue, StringsOfEveryLengthSurviveCopyAndMove) {
  for (const char fill : {'x', '\xff'}) {
    for (std::size_t n = 0; n < 64; ++n) {
      std::string s(n, fill);
      if (n) s[n / 2] = '\0';
      Value a = Value::string(s);
      Value b = a;
      Value c = std::move(a);
      EXPECT_EQ(b.text(), s);
      EXPECT_EQ(c.text(), s);
      b = c;
      EXPECT_EQ(b, c);
    }
  }
}

// Keys around their own inline limit, with 0xFF fill and a NUL inside, and
// one long enough that its length takes three bytes: each survives a trip
// through the parser, copies, moves and assignment, and is found again.
TEST(JsonValue, KeysOfEveryLengthSurviveCopyAndMove) {
  std::vector<std::string> keys;
  for (const char fill : {'k', '\xff'}) {
    for (std::size_t n = 0; n < 40; ++n) {
      std::string k(n, fill);
      if (n > 1) k[n / 2] = '\0';
      keys.push_back(k);
    }
  }
  keys.push_back(std::string(70000, 'L') + "end");
  hv::json::Object o;
  for (std::size_t i = 0; i < keys.size(); ++i) o.insert(keys[i], Value::number(std::to_string(i)));
  ASSERT_EQ(o.size(), keys.size() - 1);  // the empty key comes twice
  hv::json::Object copy = o;
  hv::json::Object moved = std::move(copy);
  hv::json::Object assigned;
  assigned = moved;
  for (const hv::json::Object* obj : {&o, &moved, &assigned}) {
    for (std::size_t i = 1; i < keys.size(); ++i) {
      const Value* v = obj->find(keys[i]);
      ASSERT_TRUE(v) << i;
      EXPECT_EQ(v->text(), std::to_string(i));
    }
    for (const hv::json::Member& m : *obj) EXPECT_EQ(m.key.data()[m.key.size()], '\0');
  }
  hv::json::Key a(keys.back()), b(keys[3]);
  a = b;
  b = std::move(a);
  const hv::json::Key& same = a;
  a = same;
  EXPECT_EQ(b.view(), keys[3]);
  EXPECT_EQ(hv::json::Key(keys.back()).view(), keys.back());

  // Keys of valid UTF-8 (the 0xFF ones are not) through the parser.
  std::vector<std::string> valid(keys.begin() + 1, keys.begin() + 40);
  valid.push_back(keys.back());
  std::string text = "{";
  for (std::size_t i = 0; i < valid.size(); ++i)
    text += (i ? "," : "") + hv::json::quote(valid[i]) + ":" + std::to_string(i);
  const Value v = parsed(text + "}");
  ASSERT_TRUE(v.is_object());
  EXPECT_EQ(v.members().size(), valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const Value* got = v.find(valid[i]);
    ASSERT_TRUE(got) << i;
    EXPECT_EQ(got->text(), std::to_string(i));
  }
}

// Texts of every short length with no two bytes alike, so that a byte copied
// from the wrong place or not at all shows: as strings, numbers and keys,
// built directly and by the parser, each followed by its NUL.
TEST(JsonValue, ShortTextsKeepEveryByte) {
  std::string text = "[";
  std::vector<std::string> texts;
  for (std::size_t n = 0; n <= 40; ++n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + (i * 7 + n) % 75);
    for (char& c : s)
      if (c == '\\' || c == '"') c = '!';
    texts.push_back(s);
    text += (n ? "," : "") + hv::json::quote(s) + ",{" + hv::json::quote(s) + ":1}";
  }
  const Value v = parsed(text + "]");
  ASSERT_TRUE(v.is_array());
  ASSERT_EQ(v.array_items().size(), 2 * texts.size());
  for (std::size_t n = 0; n < texts.size(); ++n) {
    const std::string& s = texts[n];
    const std::string digits = "1" + std::string(n, '0');
    const Value direct = Value::string(s), number = Value::number(digits);
    const hv::json::Key key(s);
    const Value& str = v.array_items()[2 * n];
    const hv::json::Key& parsed_key = v.array_items()[2 * n + 1].members()[0].key;
    EXPECT_EQ(direct.text(), s);
    EXPECT_EQ(str.text(), s);
    EXPECT_EQ(number.text(), digits);
    EXPECT_EQ(key.view(), s);
    EXPECT_EQ(parsed_key.view(), s);
    EXPECT_EQ(str.text().data()[n], '\0');
    EXPECT_EQ(key.data()[n], '\0');
    EXPECT_EQ(parsed_key.data()[n], '\0');
  }
  const Value numbers = parsed("[0,-7,12.5e3,123456789012345678901234567890]");
  std::string written;
  hv::json::write(numbers, written);
  EXPECT_EQ(written, "[0,-7,12.5e3,123456789012345678901234567890]");
}

}  // namespace
