/*
 * Tests admission of an encoded candidate against its source JSON value. admit returns either an
 * Admission carrying lengths or a Refusal whose numeric code names the test that failed. An
 * Admitter built once for a source must decide exactly like the free function. The last argument
 * turns on a re-encode check that compares the wire with a fresh encoding of the decoded value;
 * compact and nothing are the two re-encoders used for it.
 */
#include <gtest/gtest.h>

#include "support/support.h"

#include <optional>
#include <string>
#include <variant>

#include "engine/admit.h"
#include "json/atom.h"
#include "json/reader.h"
#include "json/writer.h"

using namespace hv;

namespace {

using test::parse;

// A re-encoder that writes compact JSON, so a candidate is idempotent
// exactly when its wire is that text.
std::optional<Encoded> compact(const json::Value& v) {
  return Encoded{json::to_string(v), v};
}

// A re-encoder that always fails, so whenever the re-encode check is on, any candidate is refused.
std::optional<Encoded> nothing(const json::Value&) { return std::nullopt; }

TEST(Admit, RefusesInTheOrderOfItsTests) {
  const struct {
    std::string_view source;
    std::string_view decoded;
    int want;  // refusal code, or -1 when admitted
  } cases[] = {
      {"[1,2]", "[2,1]", 1},
      {R"({"a":1,"b":2})", R"({"b":2,"a":1})", -1},
      {"[[1],2]", "[1,[2]]", 1},
      {"[1]", "[1.0]", 0},
      {R"({"a":"a"})", R"(["a","a"])", 0},
      {"[]", "{}", 1},
      {"[1,1]", "[1]", 0},
      {R"(["a\b"])", R"(["a\u0008"])", -1},
  };
  // Candidates with the same multiset of atoms as the source (reordered arrays, moved nesting, []
  // against {}) are refused with code 1; those whose atoms differ in number text, count or
  // key-versus-string stop earlier at code 0; object key order and escape spelling are admitted.
  for (const auto& c : cases) {
    const json::Value source = parse(c.source);
    const Encoded candidate{std::string(c.decoded), parse(c.decoded)};
    const auto r = admit::admit(source, candidate, compact, false);
    // The per-source admitter must decide exactly alike.
    const auto shared = admit::Admitter(source).admit(candidate, compact, false);
    // Only the variant index is compared: admitted or refused must match, while the refusal code
    // is checked on r alone.
    EXPECT_EQ(shared.index(), r.index()) << c.source << " / " << c.decoded;
    if (c.want < 0) {
      ASSERT_TRUE(std::holds_alternative<Admission>(r)) << c.source << " / " << c.decoded;
    } else {
      ASSERT_TRUE(std::holds_alternative<admit::Refusal>(r)) << c.source << " / " << c.decoded;
      EXPECT_EQ(static_cast<int>(std::get<admit::Refusal>(r)), c.want) << c.source << " / " << c.decoded;
    }
  }
}

TEST(Admit, ReEncodesOnlyWhenAsked) {
  const json::Value source = parse(R"({"b":2,"a":1})");
  const Encoded same{R"({"a":1,"b":2})", parse(R"({"a":1,"b":2})")};
  const Encoded other{"some other wire", parse(R"({"a":1,"b":2})")};

  // With the check off the wire text is never compared, so even a wire that is not JSON is
  // admitted, whatever the re-encoder.
  EXPECT_TRUE(std::holds_alternative<Admission>(admit::admit(source, other, compact, false)));
  EXPECT_TRUE(std::holds_alternative<Admission>(admit::admit(source, other, nothing, false)));
  EXPECT_TRUE(std::holds_alternative<Admission>(admit::admit(source, same, compact, true)));
  // With the check on, a wire that differs from the re-encoding, or a re-encoder that fails, is
  // refused for idempotency.
  for (const auto& [candidate, reencode] : {std::pair{&other, &compact}, std::pair{&same, &nothing}}) {
    const auto r = admit::admit(source, *candidate, *reencode, true);
    ASSERT_TRUE(std::holds_alternative<admit::Refusal>(r));
    EXPECT_EQ(std::get<admit::Refusal>(r), admit::Refusal::idempotency);
  }
}

// A candidate whose transform found, while reading it back, that it decodes
// to its source carries no decoded value: it is judged as if it had decoded
// to the source (a null taken at face value would be refused).
TEST(Admit, JudgesACandidateCheckedAgainstItsSourceAsTheSource) {
  const json::Value source = parse(R"({"b":[1,"x"],"a":null})");
  // The third field marks the candidate as already checked against its source, and its decoded
  // value is left as a default value.
  const Encoded checked{json::to_string(source), json::Value(), true};
  const Encoded decoded{checked.wire, source};
  for (const bool reencode_check : {false, true}) {
    const auto want = admit::admit(source, decoded, compact, reencode_check);
    ASSERT_TRUE(std::holds_alternative<Admission>(want));
    for (const auto& got : {admit::admit(source, checked, compact, reencode_check),
                            admit::Admitter(source).admit(checked, compact, reencode_check)}) {
      ASSERT_TRUE(std::holds_alternative<Admission>(got)) << reencode_check;
      // Its canonical length must be the source's, as if the source itself had been decoded.
      EXPECT_EQ(std::get<Admission>(got).canonical_len, std::get<Admission>(want).canonical_len);
    }
  }
}

TEST(Admit, RecordsLengths) {
  // Whitespace and key order in the source do not count toward the canonical length.
  const json::Value source = parse(R"( {"b": [1, "x"], "a": null} )");
  const Encoded candidate{"WIRE!", parse(R"({"a":null,"b":[1,"x"]})")};
  const auto r = admit::admit(source, candidate, nothing, false);
  ASSERT_TRUE(std::holds_alternative<Admission>(r));
  const Admission& a = std::get<Admission>(r);
  // The canonical length is that of the compact text with keys sorted; the wire length is the five
  // bytes of the wire.
  EXPECT_EQ(a.canonical_len, std::string_view(R"({"a":null,"b":[1,"x"]})").size());
  EXPECT_EQ(a.wire_len, 5u);
}

}  // namespace
