// The exported functions on hostile and very large inputs: always a
// well-formed result, never a crash or a partial buffer.
#include <gtest/gtest.h>

#include <string>

#include "engine/certificate.h"
#include "halvorn.h"
#include "json/writer.h"

namespace {

std::string call_verify(const std::string& input) {
  std::size_t n = 0;
  std::uint8_t* out = hv_verify(reinterpret_cast<const std::uint8_t*>(input.data()), input.size(), &n);
  std::string text(reinterpret_cast<const char*>(out), n);
  hv_free(out, n);
  return text;
}

constexpr std::string_view kNotJson = R"({"kind":"error","error":"input is not valid JSON"})";

TEST(Exports, HundredMegabyteInputs) {
  const std::string garbage(100u << 20, 'a');
  EXPECT_EQ(call_verify(garbage), kNotJson);

  // A 100 MB wire inside a valid request, judged by its own hash.
  std::string request = R"({"hash":")" + hv::certificate::hash(garbage) + R"(","wire":)";
  request += hv::json::quote(garbage);
  request += "}";
  EXPECT_EQ(call_verify(request), R"({"ok":true})");
}

TEST(Exports, DeepAndBrokenInputs) {
  EXPECT_EQ(call_verify(std::string(1u << 20, '[')), kNotJson);
  EXPECT_EQ(call_verify(std::string(1u << 20, '{')), kNotJson);
  EXPECT_EQ(call_verify(std::string(200000, '[') + std::string(200000, ']')), kNotJson);
  EXPECT_EQ(call_verify("{\"wire\":\"x\",\"hash\":\"y\",\"\xc3\x28\":1}"), kNotJson);
  EXPECT_EQ(call_verify(std::string("{\"wire\":\"\0\",\"hash\":\"y\"}", 24)), kNotJson);
  // A wire nested past the reader's limit is not JSON: it is hashed as text.
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(call_verify(R"({"wire":")" + deep + R"(","hash":")" + hv::certificate::hash(deep) + "\"}"),
            R"({"ok":true})");
}

}  // namespace
