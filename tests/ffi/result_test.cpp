#include "ffi/result.h"

#include <gtest/gtest.h>

#include <string>

#include "json/writer.h"
#include "support/support.h"

using namespace hv;

namespace {

// The writer's text is the compact writer's text of the same object: keys
// in order, escaped strings, numbers, nested objects and arrays, a JSON
// value written as it is stored.
TEST(ResultWriter, WritesWhatTheCompactWriterWrites) {
  const std::string text = "tab\there, quote \" and \x01 and \xc3\xa9";
  const json::Value value = test::parse(R"({"b":[1,{"c":null}],"a":"x\ny","n":-0.50})");
  ffi::ResultWriter w;
  w.string("kind", text).number("big", 18446744073709551615u).value("value", value);
  w.object("inner").number("zero", 0).array("list").element("one").element(text).close().array("none").close();
  w.close().object("open");
  const std::string written = std::move(w).finish();

  json::Object inner;
  json::Array list;
  list.push_back(json::Value::string("one"));
  list.push_back(json::Value::string(text));
  inner.insert("zero", json::Value::number("0"));
  inner.insert("list", json::Value(std::move(list)));
  inner.insert("none", json::Value(json::Array()));
  json::Object o;
  o.insert("kind", json::Value::string(text));
  o.insert("big", json::Value::number("18446744073709551615"));
  o.insert("value", value);
  o.insert("inner", json::Value(std::move(inner)));
  o.insert("open", json::Value(json::Object()));
  EXPECT_EQ(written, json::to_string(json::Value(std::move(o))));
}

// deliver() hands over the very text finish() returns, grown past its first
// buffer many times over (escapes included) and cut to its length; an empty
// buffer delivers the empty result.
TEST(ResultWriter, DeliversWhatItWouldFinish) {
  const auto write = [](ffi::ResultWriter& w) {
    for (int i = 0; i < 3000; ++i) w.string("k" + std::to_string(i), std::string(static_cast<std::size_t>(i % 97), '"'));
    w.object("last").number("n", 7);
  };
  ffi::ResultWriter a, b;
  write(a);
  write(b);
  const std::string finished = std::move(a).finish();
  std::size_t len = 1;
  std::uint8_t* delivered = std::move(b).deliver(&len);
  ASSERT_NE(delivered, nullptr);
  EXPECT_GT(len, std::size_t{100000});
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(delivered), len), finished);
  ffi::release(delivered, len);

  ffi::ResultBuffer empty;
  len = 1;
  std::uint8_t* none = ffi::deliver(std::move(empty), &len);
  EXPECT_NE(none, nullptr);
  EXPECT_EQ(len, 0u);
  ffi::release(none, len);
}

}  // namespace
