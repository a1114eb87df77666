// Helpers for the text codecs' tests: real tool outputs kept under
// tests/data/, and one block's trip through hv_compress and hv_verify.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>

#include "engine/certificate.h"
#include "halvorn.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "support/support.h"

namespace hv::test {

// Returns the bytes of a file under tests/data/ (empty, and a failure, when
// it is missing).
inline std::string data_file(std::string_view relative) {
  std::ifstream in(std::string(HV_SOURCE_DIR "/tests/data/") + std::string(relative), std::ios::binary);
  EXPECT_TRUE(in) << relative;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// What hv_compress made of one block.
struct Compressed {
  std::string kind;       // "compressed", "offloaded" or "verbatim"
  std::string transform;  // for "compressed"
  std::string wire;       // the wire, or the stub of an offload
  bool verifies = false;  // the wire (or stub) verifies against the block's certificate
};

// Compresses a block through the export and verifies what came back through
// the export, against the block's certificate (which a compressed result
// must also carry).
inline Compressed compress_and_verify(const std::string& block) {
  Compressed c;
  const std::string result = call_export(hv_compress, "{\"block\":" + json::quote(block) + "}");
  const std::optional<json::Value> v = json::parse(result);
  EXPECT_TRUE(v && v->is_object()) << result;
  if (!v || !v->is_object()) return c;
  auto text_of = [&](std::string_view key) {
    const json::Value* m = v->find(key);
    return m && m->is_string() ? std::string(m->text()) : std::string();
  };
  c.kind = text_of("kind");
  c.transform = text_of("transform");
  c.wire = c.kind == "offloaded" ? text_of("stub") : text_of("wire");
  if (c.kind == "verbatim") return c;
  const std::string hash = certificate::certify(block);
  if (const json::Value* cert = v->find("certificate"); cert && cert->is_object()) {
    const json::Value* h = cert->find("hash");
    EXPECT_TRUE(h && h->is_string() && h->text() == hash);
  }
  const std::string query = "{\"wire\":" + json::quote(c.wire) + ",\"hash\":" + json::quote(hash) + "}";
  c.verifies = call_export(hv_verify, query) == R"({"ok":true})";
  return c;
}

// A name of 1 to 8 characters drawn from ASCII letters, digits, ".", "-",
// "_" and a few multi-byte characters (é, ü, 日, 本, 🙂).
inline std::string random_name(std::mt19937& rng) {
  static constexpr std::string_view pieces[] = {"a", "b", "c", "x", "y", "z", "0", "7", ".", "-", "_",
                                                "\xc3\xa9", "\xc3\xbc", "\xe6\x97\xa5", "\xe6\x9c\xac",
                                                "\xf0\x9f\x99\x82"};
  std::string out;
  const int n = 1 + static_cast<int>(rng() % 8);
  for (int i = 0; i < n; ++i) out += pieces[rng() % std::size(pieces)];
  return out;
}

}  // namespace hv::test
