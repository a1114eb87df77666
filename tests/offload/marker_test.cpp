/*
 * Checks the marker helpers: JSON is canonicalized to sorted keys without white space while other
 * text passes unchanged, and a marker wraps a 16-digit hex id that embedded_marker_id extracts.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "offload/marker.h"

using namespace hv;

namespace {

TEST(Marker, CanonicalOf) {
  EXPECT_EQ(offload::canonical_of(" {\"b\":1, \"a\":2} \n"), R"({"a":2,"b":1})");
  EXPECT_EQ(offload::canonical_of(R"({"b":1} z)"), R"({"b":1} z)");
  EXPECT_EQ(offload::canonical_of(""), "");
  EXPECT_EQ(offload::hash(""), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  // Only the first 16 hex digits are compared, the width of a marker id.
  EXPECT_EQ(offload::hash(offload::canonical_of(R"({"x":[1, 2],"y":null})")).substr(0, 16),
            offload::hash(offload::canonical_of(R"({ "y" : null , "x" : [1,2] })")).substr(0, 16));
  EXPECT_EQ(offload::marker_for("0123456789abcdef"), "<<hvload:0123456789abcdef>>");
}

TEST(Marker, EmbeddedMarkerId) {
  const struct {
    std::string_view text;
    std::optional<std::string_view> id;
  } cases[] = {
      {"some words <<hvload:0123456789ABCDEF>> more", "0123456789ABCDEF"},
      {"<<hvload:0123456789abcdef>>", "0123456789abcdef"},
      {"<<hvload:0123456789abcde>>", std::nullopt},
      {"<<hvload:0123456789abcdef0>>", std::nullopt},
      {"<<hvload:0123456789abcdeg>>", std::nullopt},
      {"<<hvload:x>> <<hvload:0123456789abcdef>>", std::nullopt},
      {"<<hvload:0123456789abcdef", std::nullopt},
      {"no marker", std::nullopt},
      {"<<hvload:0123456789abcdef>>>", "0123456789abcdef"},
  };
  // The first "<<hvload:" in the text decides: a malformed one hides a valid marker after it,
  // while a stray extra '>' after a valid id is ignored.
  for (const auto& c : cases) EXPECT_EQ(offload::embedded_marker_id(c.text), c.id) << c.text;
}

}  // namespace
