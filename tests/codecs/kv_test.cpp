/*
 * Checks that kv::decode turns HVKV wires into text, driven by a table of wire and expected text
 * in which an empty expectation means the wire must be refused. Accepted cases go through
 * test::expect_round_trip. A second test feeds wires with huge or overflowing counts to a child
 * process capped at 100 MiB. That child reports success only when kv::decode refuses the wire and
 * the hv_verify export also answers exactly {"ok":false}.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "codecs/kv.h"
#include "round_trip.h"
#include "support/support.h"

using namespace hv;

namespace {

// A free function taking only the wire, so it can be handed to expect_round_trip by name.
std::optional<std::string> decode(std::string_view wire) { return kv::decode(wire); }

TEST(HvkvDecode, WorkedExamples) {
  const struct {
    std::string_view wire;
    std::optional<std::string_view> text;
  } cases[] = {
      {"HVKV\t3\t2\nK1V1K1\n# comment\nR\nhost\nport\nR\nlocalhost\n8080", "host=localhost\n# comment\nport=8080"},
      // Equals signs inside a key or a value are copied as they are.
      {"HVKV\t1\t1\nK1\nR\na=b\nR\n=c=", "a=b==c="},
      // A third key and value that no "K" entry takes are ignored.
      {"HVKV\t2\t3\nK2\nR\na\nb\nc\nC\tv", "a=v\nb=v"},
      {"HVKV\t3\t2\nK3\nR\na\nb\nC\tv", std::nullopt},
      {"HVKV\t2\t2\textra\nK2\nC\tk\nD\t2\nx\ny\n1 0\nnot read", "k=y\nk=x"},
      {"HVKV\t0\t0\n\nR\nR", ""},
      {"HVKV\t1\t0\nK1\nR\nR", std::nullopt},
      {"HVKV\t0\t0\n\nR", std::nullopt},  // the right-side column is missing
      {"HVKV\t1\t0\nV1\nR\nR", std::nullopt},  // the verbatim line takes a column head
      {"HVKV\t0\n\nR\nR", std::nullopt},
      {"HVKV 0 0\n\nR\nR", std::nullopt},
      {"HVKVX\t0\t0\n\nR\nR", std::nullopt},
      {"HVKV\t0\t0\nM0\nR\nR", std::nullopt},
      {"HVKV\t0\t-0\n\nR\nR", std::nullopt},
  };
  for (const auto& c : cases) {
    // A case with no expected text passes only if decoding yields nothing.
    if (!c.text) {
      EXPECT_FALSE(decode(c.wire)) << c.wire;
      continue;
    }
    test::expect_round_trip(decode, c.wire, *c.text);
  }
}

TEST(HvkvDecode, RefusesBlowUpsInBoundedMemory) {
  const std::string long_value(4000, 'x');
  const std::string wires[] = {
      "HVKV\t18446744073709551615\t18446744073709551615\nK18446744073709551615\nC\tk\nC\tv",
      "HVKV\t10000000\t10000000\nK10000000\nC\t" + long_value + "\nC\tv",
      [&] {
        // Built in a lambda so the 100000 repetitions of "0 " are appended once, when the array is
        // constructed.
        std::string w = "HVKV\t100000\t100000\nK100000\nC\tk\nD\t1\n" + long_value + "\n";
        for (int j = 0; j < 100000; ++j) w += "0 ";
        return w;
      }(),
      "HVKV\t18446744073709551615\t0\nV18446744073709551615\nx",
      "HVKV\t1\t18446744073709551615\nK1\nR\nk",
      "HVKV\t3\t1\nK18446744073709551615K4\nR\nk\nR\nv",
  };
  for (const std::string& wire : wires) {
    // The cap is 100u << 20 = 104857600 bytes. Status 1 means the decoder accepted the wire, and 2
    // means verification gave anything but a refusal.
    const int status = test::in_capped_child(100u << 20, [&] {
      if (kv::decode(wire)) return 1;
      return test::call_export(hv_verify, test::verify_request(wire, "")) == R"({"ok":false})" ? 0 : 2;
    });
    // Only the first 80 bytes are printed, since these wires run to megabytes.
    EXPECT_EQ(status, 0) << wire.substr(0, 80);
  }
}

}  // namespace
