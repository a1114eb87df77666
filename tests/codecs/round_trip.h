// Round-trip checks shared by the tests of the read-only text formats: a
// wire decodes to its text, and verifies against the text's certificate
// through the export, in the library's decoder order.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "engine/certificate.h"
#include "halvorn.h"
#include "json/writer.h"
#include "support/support.h"

namespace hv::test {

inline std::string verify_request(std::string_view wire, std::string_view text) {
  return R"({"wire":)" + json::quote(wire) + R"(,"hash":")" + certificate::certify(text) + "\"}";
}

// Returns whether hv_verify accepts the wire for the text's certificate.
inline bool verifies(std::string_view wire, std::string_view text) {
  return call_export(hv_verify, verify_request(wire, text)) == R"({"ok":true})";
}

// Expects the wire to decode to the text with `decode` and to verify.
template <class Decode>
void expect_round_trip(Decode decode, std::string_view wire, std::string_view text) {
  const std::optional<std::string> got = decode(wire);
  ASSERT_TRUE(got) << "wire:\n" << wire;
  ASSERT_EQ(*got, text) << "wire:\n" << wire;
  EXPECT_TRUE(verifies(wire, text)) << "wire:\n" << wire;
}

}  // namespace hv::test
