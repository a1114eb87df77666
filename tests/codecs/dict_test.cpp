#include <gtest/gtest.h>

#include "support/support.h"

#include <optional>
#include <string>
#include <vector>

#include "codecs/dict.h"
#include "codecs/registry.h"
#include "engine/certificate.h"
#include "json/writer.h"
#include "halvorn.h"

using namespace hv;

namespace {

TEST(DictDecode, ReadsTheFormatsExamples) {
  const struct {
    std::string_view wire;
    std::optional<std::string_view> text;
  } cases[] = {
      // Only whole runs match: "B,A" is one run.
      {"[dict]\nA=alpha\nB=beta\n--\nA B,A A", "alpha B,A alpha"},
      {"[dict]\nX=1=2\nno entry\nA=first\nA=second\n=foo\n--\nX A  B", "1=2 second  B"},
      // The empty code matches no run, not even of the empty body.
      {"[dict]\n=foo\n--\n", ""},
      {"[dict]\nA=x\r\nB=y\r\n--\nA B", "x y\r"},  // "\r\n" ends a line; a last "\r" stays
      {"[dict]\nA=x\ry\n--\nA", "x\ry"},
      {"[dict]\n   =_\n--\na   b  c", "a_b  c"},  // a code of whitespace replaces such runs
      {"[dict]\n\xe3\x80\x80=\t\n--\na\xe3\x80\x80" "b", "a\tb"},
      {"[dict]\nA=1\n--\nA\n--\nA", "1\n--\n1"},  // later separators are body
      {"[dict]\nA=1\n\n--\n\n--\nA", "\n--\n1"},   // the first separator after the first line
      {"[dict]\nA=1\n--\n", ""},
      {"[dict]\n--\n--\nA", std::nullopt},  // "--" is a table line without "="
      {"[dict]\nA=1\n--\nA\xc2\xa0" "A\xc2\x85" "A", "1\xc2\xa0" "1\xc2\x85" "1"},
      {"[dict]\nA=1\n--", std::nullopt},
      {"[dict]\nA=1\n-- \nA", std::nullopt},
      {"[dict]\nno entry\n--\nA", std::nullopt},
      {"[dict]\n\n--\nA", std::nullopt},
      {"[dict]\n", std::nullopt},
      {"[dict]", std::nullopt},
      {"[dict] \nA=1\n--\nA", std::nullopt},
      {"[DICT]\nA=1\n--\nA", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(dict::decode(c.wire), c.text) << c.wire;
}

TEST(DictRuns, AlternateWhitespaceAndTheRest) {
  const struct {
    std::string_view text;
    std::vector<std::string_view> runs;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {" ", {" "}},
      {"a  b\tc", {"a", "  ", "b", "\t", "c"}},
      {" x\r\n", {" ", "x", "\r\n"}},
      {"h\xc3\xa9llo\xe3\x80\x80w", {"h\xc3\xa9llo", "\xe3\x80\x80", "w"}},
      {"\v\f\xc2\x85\xe2\x80\xa8" "x", {"\v\f\xc2\x85\xe2\x80\xa8", "x"}},
      {"\xff \xfe", {"\xff", " ", "\xfe"}},  // a stray byte is not whitespace
  };
  for (const auto& c : cases) EXPECT_EQ(dict::runs(c.text), c.runs) << c.text;
}

TEST(DictDecode, RefusesExpansionBlowUpInBoundedMemory) {
  // A 100 KB expansion named by 20,000 two-byte runs: 2 GB of text.
  const std::string wire = "[dict]\nA=" + std::string(100000, 'x') + "\n--\n" + [] {
    std::string body;
    for (int i = 0; i < 20000; ++i) body += "A ";
    return body;
  }();
  const std::string request = "{\"wire\":" + json::quote(wire) + ",\"hash\":\"" + std::string(64, '0') + "\"}";
  const int status = test::in_capped_child(100u << 20, [&] {
    if (dict::decode(wire) || codecs::decode(wire)) return 1;
    return test::call_export(hv_verify, request) == R"({"ok":false})" ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
  // The same shape within the budget decodes.
  EXPECT_EQ(dict::decode("[dict]\nA=" + std::string(1000, 'x') + "\n--\nA A")->size(), 2001u);
}

TEST(DictVerify, FollowsTheJsonFormats) {
  const auto& list = codecs::decoders();
  const auto at = [&](std::string_view f) {
    return std::find_if(list.begin(), list.end(), [&](const codecs::Decoder& d) { return d.format == f; }) - list.begin();
  };
  EXPECT_LT(at("HVSHR"), at("[dict]"));
  EXPECT_LT(at("[dict]"), at("[lines]"));
  EXPECT_LT(at("[lines]"), at("[fl]"));
  EXPECT_LT(at("[fl]"), static_cast<std::ptrdiff_t>(list.size()));

  // A decoded text that is JSON verifies by its canonical JSON.
  EXPECT_TRUE(certificate::verify("[dict]\nK=\"k\"\n--\n{ K : 1}", certificate::certify(R"({"k":1})")));
  EXPECT_TRUE(certificate::verify("[dict]\nA=alpha\n--\nA b", certificate::certify("alpha b")));
  EXPECT_FALSE(certificate::verify("[dict]\nA=alpha\n--\nA b", certificate::certify("A b")));
}

}  // namespace
