#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/value.h"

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

}  // namespace
