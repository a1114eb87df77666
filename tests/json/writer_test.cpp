#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/writer.h"

namespace {

TEST(JsonWriter, CompactEscapes) {
  std::string s;
  for (int c = 0; c < 0x20; ++c) s.push_back(static_cast<char>(c));
  s += "\"\\/\x7f\xc3\xa9\xe2\x80\xa8";
  EXPECT_EQ(hv::json::quote(s),
            "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
            "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d"
            "\\u001e\\u001f\\\"\\\\/\x7f\xc3\xa9\xe2\x80\xa8\"");
}

TEST(JsonWriter, KeepsStoredOrderAndNoWhitespace) {
  auto v = hv::json::parse(R"( { "b" : [ 1 , true , null ] , "a" : { } , "c":"x" } )");
  ASSERT_TRUE(v);
  EXPECT_EQ(hv::json::to_string(*v), R"({"b":[1,true,null],"a":{},"c":"x"})");
}

TEST(JsonWriter, RoundTripsLongStringsWithEscapesAtEveryOffset) {
  // The vectorised scan works in 16-byte steps: put the escape at each offset.
  for (std::size_t at = 0; at < 40; ++at) {
    std::string s(40, 'a');
    s[at] = '\n';
    auto v = hv::json::parse(hv::json::quote(s));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->text(), s);
  }
}

}  // namespace
