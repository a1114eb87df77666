/*
 * Runs proof over sample texts and checks two things for each: its atom count, and that its
 * certificate equals certify's for the same text.
 */
#include <gtest/gtest.h>

#include "engine/certificate.h"
#include "engine/proof.h"

using hv::optimize::proof;

namespace {

TEST(Proof, CountsAtomsOrWords) {
  const struct {
    std::string_view text;
    // Outside the JSON sample the count is whitespace-separated words, where Unicode White_Space
    // splits but a zero-width space does not.
    std::size_t atoms;
  } cases[] = {
      {R"({"a":[1,2]})", 3},
      {"hello  big\tworld", 3},
      {"", 0},
      {"  \n ", 0},
      {"a\xc2\xa0" "b\xe3\x80\x80" "c\xe2\x80\x83" "d", 4},  // NBSP, ideographic and em space
      {"a\xe2\x80\x8b" "b", 1},                       // ZERO WIDTH SPACE is not White_Space
      {"{} x", 2},
  };
  for (const auto& c : cases) {
    const auto p = proof(c.text);
    EXPECT_EQ(p.atoms, c.atoms) << c.text;
    EXPECT_EQ(p.certificate, hv::certificate::certify(c.text)) << c.text;
  }
}

}  // namespace
