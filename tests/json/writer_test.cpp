#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "json/out_buffer.h"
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

TEST(JsonWriter, LongLiteralsAreMeasuredToTheirExactSize) {
  // A long string's literal is measured before it is written, in 16-byte
  // steps: every escape form of both styles, at every offset (the piece is
  // 149 bytes), must count as many bytes as it writes, or the destination
  // ends up larger than its text.
  std::string piece;
  for (int c = 0; c < 0x80; ++c) piece.push_back(static_cast<char>(c));
  piece += "\xc3\xa9 plain text \"\"\\\\\n\nx";
  ASSERT_EQ(piece.size(), 149u);
  using hv::json::Escapes;
  for (const Escapes escapes : {Escapes::compact, Escapes::canonical}) {
    std::string literal;  // short enough to be written unmeasured
    hv::json::write_string(piece, literal, escapes);
    const std::string inner = literal.substr(1, literal.size() - 2);
    for (const std::size_t size : {std::size_t(64) << 10, (std::size_t(64) << 10) + 7, std::size_t(300001)}) {
      std::string s, expected = "{\"k\":\"";
      while (s.size() + piece.size() <= size) {
        s += piece;
        expected += inner;
      }
      expected.append(size - s.size(), 'a');
      s.append(size - s.size(), 'a');
      expected += '"';
      std::string out = "{\"k\":";
      hv::json::write_string(s, out, escapes);
      EXPECT_EQ(out, expected) << size;
      EXPECT_EQ(out.capacity(), out.size()) << size;
      if (escapes == Escapes::compact) {
        const std::string quoted = hv::json::quote(s);
        EXPECT_EQ(quoted.capacity(), quoted.size()) << size;
        const auto back = hv::json::parse(quoted);
        ASSERT_TRUE(back) << size;
        EXPECT_EQ(back->text(), s) << size;
      }
    }
  }
}

// Strings dense with quotes, backslashes, controls and UTF-8 (JSON inside a
// string, say), long enough to cross the writer's staging buffer, are
// escaped as a byte-at-a-time reference escapes them, into a string and
// through a sink.
TEST(JsonWriter, EscapesDenseStringsAsTheReferenceDoes) {
  const auto reference = [](std::string_view s) {
    std::string out = "\"";
    for (const char ch : s) {
      const auto c = static_cast<unsigned char>(ch);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += ch;
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\t') {
        out += "\\t";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c == '\b') {
        out += "\\b";
      } else if (c == '\f') {
        out += "\\f";
      } else if (c < 0x20) {
        static constexpr char hex[] = "0123456789abcdef";
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
      } else {
        out += ch;
      }
    }
    return out + "\"";
  };
  const std::string_view alphabet[] = {"\"", "\\", "a", "bc", ",", "\n", "\x01", "\x1f", "\xc3\xa9", "{\"k\":", "0123456789abcdef"};
  const auto check = [&](const std::string& s) {
    const std::string expected = reference(s);
    std::string direct;
    hv::json::write_string(s, direct, hv::json::Escapes::compact);
    EXPECT_EQ(direct, expected) << s.size();
    std::string sunk;
    {
      hv::json::detail::OutBuffer buf([](void* to, std::string_view piece) { static_cast<std::string*>(to)->append(piece); },
                                      &sunk);
      buf.append("x", 1);  // the literal starts off the buffer's start
      hv::json::detail::write_string(s, buf, hv::json::Escapes::compact);
    }
    EXPECT_EQ(sunk, "x" + expected) << s.size();
  };
  std::uint32_t state = 7;
  for (const std::size_t size : {0, 1, 2, 3, 5, 15, 16, 17, 23, 24, 25, 33, 100, 8191, 8193, 20000, 70000}) {
    std::string s;
    while (s.size() < size) {
      state = state * 1103515245u + 12345u;
      s += alphabet[(state >> 16) % std::size(alphabet)];
    }
    s.resize(size);
    check(s);
  }
  // Every ASCII byte in a short literal and in a long one.
  for (int c = 0; c < 0x80; ++c) {
    check("ab" + std::string(1, static_cast<char>(c)) + "cd");
    check(std::string(20, 'a') + static_cast<char>(c) + std::string(20, 'b'));
  }
}

}  // namespace
