// hv_compress end to end through the exported functions: the result objects,
// their keys in order, and on real tool outputs that every compressed wire
// and offload stub verifies against the block's certificate and that token
// counts match the reference tokenizer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/certificate.h"
#include "halvorn.h"
#include "support/support.h"
#include "json/reader.h"
#include "json/writer.h"

namespace {


// Sends {"block":<quoted block><extra>} to hv_compress, so extra must open with a comma, as in
// ,"model":7. Unparsable output is recorded as a failure and yields an empty Value.
hv::json::Value compress(const std::string& block, const std::string& extra = "") {
  const std::string result = hv::test::call_export(hv_compress, "{\"block\":" + hv::json::quote(block) + extra + "}");
  auto v = hv::json::parse(result);
  EXPECT_TRUE(v) << result;
  return v ? std::move(*v) : hv::json::Value();
}

// Keeps the members' order, so tests compare key order as well as the set of keys.
std::vector<std::string> keys(const hv::json::Value& v) {
  std::vector<std::string> out;
  for (const auto& m : v.members()) out.push_back(m.key.str());
  return out;
}

// Converts the member's number text with stoull. A missing or non-number member fails the test and
// gives 0.
std::size_t number(const hv::json::Value& v, std::string_view key) {
  const hv::json::Value* n = v.find(key);
  EXPECT_TRUE(n && n->is_number()) << key;
  return n ? std::stoull(std::string(n->text())) : 0;
}

// True only when hv_verify answers exactly {"ok":true}. An error object or {"ok":false} both count
// as not verifying.
bool verifies(const std::string& wire, const std::string& hash) {
  return hv::test::call_export(hv_verify, "{\"wire\":" + hv::json::quote(wire) + ",\"hash\":" + hv::json::quote(hash) + "}") ==
         R"({"ok":true})";
}

// A non-string block, a missing block key, an array and a bare string all share one missing-field
// error. Trailing text after the object is instead not valid JSON.
TEST(Compress, Errors) {
  const std::string missing = R"({"kind":"error","error":"missing string field: block"})";
  for (const std::string input : {R"({"block":1})", R"({"text":"x"})", "[1,2]", "\"block\""})
    EXPECT_EQ(hv::test::call_export(hv_compress, input), missing) << input;
  EXPECT_EQ(hv::test::call_export(hv_compress, "{\"block\":\"x\"} x"), R"({"kind":"error","error":"input is not valid JSON"})");
  std::size_t n = 0;
  // A null pointer with a nonzero length still yields the 50-byte not-JSON object, freed with its
  // reported length.
  std::uint8_t* out = hv_compress(nullptr, 5, &n);
  EXPECT_EQ(n, 50u);
  hv_free(out, n);
}

TEST(Compress, VerbatimResults) {
  const auto short_text = compress("A short plain sentence.");
  // A verbatim result carries exactly these four keys, in this order.
  EXPECT_EQ(keys(short_text), (std::vector<std::string>{"kind", "input_bytes", "input_tokens", "tokens_saved"}));
  EXPECT_EQ(short_text.find("kind")->text(), "verbatim");
  EXPECT_EQ(number(short_text, "tokens_saved"), 0u);
  EXPECT_EQ(number(short_text, "input_tokens"), 5u);

  // Three é characters are six UTF-8 bytes, so input_bytes counts bytes, not characters.
  EXPECT_EQ(number(compress("\xc3\xa9\xc3\xa9\xc3\xa9"), "input_bytes"), 6u);

  // One repeated key in the first row keeps the whole block verbatim, despite the 50 regular rows
  // after it.
  std::string dup = R"([{"a":1,"a":2})";
  for (int i = 0; i < 50; ++i) dup += R"(,{"a":1,"b":2})";
  EXPECT_EQ(compress(dup + "]").find("kind")->text(), "verbatim");
}

TEST(Compress, TablesCompressAndVerify) {
  std::string block = "[";
  for (int i = 0; i < 80; ++i) block += std::string(i ? "," : "") + R"({"name":"worker","state":"idle","cpu":0})";
  block += "]";
  const auto result = compress(block);
  ASSERT_EQ(keys(result), (std::vector<std::string>{"kind", "transform", "wire", "input_bytes", "wire_bytes",
                                                    "input_tokens", "output_tokens", "tokens_saved", "certificate"}));
  EXPECT_EQ(result.find("kind")->text(), "compressed");
  // Equal records: HVNEST writes their fields once, as constants.
  EXPECT_EQ(result.find("transform")->text(), "nested");
  const std::string wire(result.find("wire")->text());
  const std::string hash(result.find("certificate")->find("hash")->text());
  EXPECT_EQ(hash, hv::certificate::certify(block));
  EXPECT_TRUE(verifies(wire, hash));
  EXPECT_EQ(number(result, "wire_bytes"), wire.size());
  // Saved and output tokens must sum exactly to the input count.
  EXPECT_EQ(number(result, "tokens_saved") + number(result, "output_tokens"), number(result, "input_tokens"));

  // An unknown or ill-typed model prices as the default: the same result.
  const std::string same = hv::json::to_string(result);
  // The whole serialized result is compared, so the model field must change nothing in it.
  EXPECT_EQ(hv::json::to_string(compress(block, R"(,"model":"gpt-unknown")")), same);
  EXPECT_EQ(hv::json::to_string(compress(block, R"(,"model":7)")), same);
}

std::string read_file(const std::filesystem::path& p) {
  // Binary mode keeps the bytes as stored, so the byte counts checked below match the file.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Content that quotes a marker (an agent reading its own logs) verifies
// against its certificate, as its wire or as itself; a text that opens like
// a marker is offloaded behind a stub that verifies too.
TEST(Compress, BlocksThatQuoteMarkersVerify) {
  // Forty rows each quote a marker-shaped text. The certificate must accept both the compressed
  // wire and the original rows.
  std::string rows = "[";
  for (int i = 0; i < 40; ++i)
    rows += std::string(i ? "," : "") + R"({"line":)" + std::to_string(i) +
            R"(,"text":"offloaded to <<hvload:0123456789abcdef>> at step )" + std::to_string(i) + "\"}";
  rows += "]";
  const auto table = compress(rows);
  ASSERT_EQ(table.find("kind")->text(), "compressed");
  const std::string cert(table.find("certificate")->find("hash")->text());
  EXPECT_TRUE(verifies(std::string(table.find("wire")->text()), cert));
  EXPECT_TRUE(verifies(rows, cert));

  std::string text = "<<hvload:";
  // Word numbers come from i * 7919 % 1000: i = 1 gives 919, i = 2 gives 838, so the words vary
  // instead of repeating.
  for (int i = 0; i < 200; ++i) text += " word" + std::to_string(i * 7919 % 1000);
  const auto off = compress(text);
  ASSERT_EQ(off.find("kind")->text(), "offloaded");
  EXPECT_TRUE(verifies(std::string(off.find("stub")->text()), hv::certificate::certify(text)));
}

TEST(Compress, RealToolOutputs) {
  const std::filesystem::path dir = std::filesystem::path(HV_SOURCE_DIR) / "tests" / "data" / "tool_outputs";
  std::map<std::string, std::size_t> expected;
  std::istringstream counts(read_file(dir / "counts.txt"));
  std::string name;
  std::size_t n;
  while (counts >> name >> n) expected[name] = n;
  ASSERT_GE(expected.size(), 8u);

  std::map<std::string, int> kinds;
  for (const auto& [file, tokens] : expected) {
    const std::string block = read_file(dir / file);
    const auto result = compress(block);
    const std::string kind(result.find("kind")->text());
    ++kinds[kind];
    // Each result must report the reference token count and the file's exact byte size.
    EXPECT_EQ(number(result, "input_tokens"), tokens) << file;
    EXPECT_EQ(number(result, "input_bytes"), block.size()) << file;
    const std::string cert = hv::certificate::certify(block);
    if (kind == "compressed") {
      EXPECT_EQ(result.find("certificate")->find("hash")->text(), cert) << file;
      EXPECT_TRUE(verifies(std::string(result.find("wire")->text()), cert)) << file;
    } else if (kind == "offloaded") {
      const std::string stub(result.find("stub")->text());
      // The stub has to end with the reported marker and verify against the block's own
      // certificate.
      EXPECT_TRUE(stub.ends_with(result.find("marker")->text())) << file;
      EXPECT_TRUE(verifies(stub, cert)) << file;
      EXPECT_LT(number(result, "output_tokens"), tokens) << file;
    }
    // Every block, whatever its kind, verifies against the certificate of itself.
    EXPECT_TRUE(verifies(block, cert)) << file;
  }
  // At least one real output must actually compress rather than be kept or offloaded.
  EXPECT_GE(kinds["compressed"], 1);
}

}  // namespace
