#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "analyzers/extract.h"

namespace hv::analyzers::extract {
// Readable failure output for the pair types.
void PrintTo(const Claim& c, std::ostream* os) { *os << '(' << c.key << ", " << c.value << ')'; }
void PrintTo(const KeyedNumber& k, std::ostream* os) { *os << '(' << k.key << ", " << k.value << ')'; }
}  // namespace hv::analyzers::extract

using namespace hv::analyzers;
using extract::Claim;
using extract::KeyedNumber;
using Strings = std::vector<std::string>;

namespace {

TEST(GrepClaims, LineGrammar) {
  const struct {
    std::string text;
    std::vector<Claim> claims;
  } cases[] = {
      {"src/a.rs:12:5: error", {{"src/a.rs:12", "5: error"}}},
      {"a.rs:10:", {{"a.rs:10", ""}}},
      {"12:34:56", {}},
      {"a b/c:1:x", {}},
      {"a\tb/c:1:x", {}},
      {"a/b:x1:y", {}},
      {"a/b::y", {}},
      {":1:y", {}},
      {"a/b:1", {}},
      {"a/b:1:x\r\n", {{"a/b:1", "x"}}},
      {"a/b:007:  x y  ", {{"a/b:007", "x y"}}},
      // Duplicates stay; blank and non-matching lines are passed over.
      {"noise\n\na/b:1:x\na/b:1:x\n", {{"a/b:1", "x"}, {"a/b:1", "x"}}},
      // The rest is trimmed of Unicode White_Space (NBSP, ideographic space,
      // line separator, NEL) but not of U+200B, which is not White_Space.
      {"c.d:2:\u00a0second\u3000\u2028\n", {{"c.d:2", "second"}}},
      {"c.d:3:\u0085x\u200b", {{"c.d:3", "x\u200b"}}},
      {"caf\u00e9/x:4:\u00e9t\u00e9", {{"caf\u00e9/x:4", "\u00e9t\u00e9"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(extract::grep_claims(c.text), c.claims) << c.text;
}

TEST(GrepClaims, StopsAtTwoHundred) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "f.rs:" + std::to_string(i) + ":x\n";
  text += "last.rs:1:y\n";
  const auto claims = extract::grep_claims(text);
  ASSERT_EQ(claims.size(), 200u);
  EXPECT_EQ(claims.back().key, "f.rs:199");
}

TEST(KeyedNumbers, Grammar) {
  const struct {
    std::string text;
    std::vector<KeyedNumber> pairs;
  } cases[] = {
      {"x=1.2.3", {{"x", "1.2"}}},
      {"x=5.", {}},
      {"x=.5", {}},
      {"x=-5", {}},
      {"a.b=5", {}},
      {R"({"count":"42"})", {{"count", "42"}}},
      {"count\t: 5", {}},
      {"x\n=5", {}},
      {"size:10MB", {{"size", "10"}}},
      {"9lives=3", {{"lives", "3"}}},
      {"k1=1 k2=2", {{"k1", "1"}, {"k2", "2"}}},
      {"a = ' 7", {{"a", "7"}}},
      {"_id-x: 4 port=8080", {{"_id-x", "4"}, {"port", "8080"}}},
      {"t=1 t=1", {{"t", "1"}, {"t", "1"}}},
      // A value that fails leaves the scan right after the key, so a later
      // key on the same run is still found.
      {"x=a y=2", {{"y", "2"}}},
      // Keys are ASCII only: the run stops at a non-ASCII letter.
      {"caf\u00e9=5 \u00e9t\u00e9=6", {}},
      {"key", {}},
      {"key:", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(extract::keyed_numbers(c.text), c.pairs) << c.text;
}

TEST(KeyedNumbers, StopsAtTwoHundred) {
  std::string text;
  for (int i = 0; i < 201; ++i) text += "k" + std::to_string(i) + "=1 ";
  const auto pairs = extract::keyed_numbers(text);
  ASSERT_EQ(pairs.size(), 200u);
  EXPECT_EQ(pairs.back().key, "k199");
}

// The keyed-number grammar as a plain forward byte scan: the scanner, which
// starts from the separators instead, must find exactly the same pairs.
std::vector<KeyedNumber> forward_keyed_numbers(std::string_view t) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto key_char = [&](char c) { return letter(c) || digit(c) || c == '_' || c == '-'; };
  auto filler = [](char c) { return c == ' ' || c == '"' || c == '\''; };
  std::vector<KeyedNumber> out;
  std::size_t i = 0;
  const std::size_t n = t.size();
  while (out.size() < 200 && i < n) {
    if (!letter(t[i]) && t[i] != '_') {
      ++i;
      continue;
    }
    std::size_t e = i;
    while (e < n && key_char(t[e])) ++e;
    if (e == n) break;
    if (i > 0 && t[i - 1] == '.') {
      i = e;
      continue;
    }
    std::size_t j = e;
    while (j < n && filler(t[j])) ++j;
    if (j == n || (t[j] != ':' && t[j] != '=')) {
      i = e;
      continue;
    }
    ++j;
    while (j < n && filler(t[j])) ++j;
    if (j == n) {
      i = e;
      continue;
    }
    std::size_t v = j;
    bool dot = false;
    while (v < n && (digit(t[v]) || (t[v] == '.' && !dot))) dot |= t[v++] == '.';
    if (v == j || !digit(t[j]) || t[v - 1] == '.') {
      i = e;
      continue;
    }
    out.push_back({std::string(t.substr(i, e - i)), std::string(t.substr(j, v - j))});
    i = v;
  }
  return out;
}

TEST(KeyedNumbers, MatchesForwardScan) {
  // Short texts over the bytes the grammar cares about, so keys, separators,
  // fillers, dots and values meet in every arrangement.
  const std::string alphabet = "ab_-09.:= \"'\tx.=1:";
  std::mt19937 rng(5);
  for (int round = 0; round < 20000; ++round) {
    std::string text(rng() % 24, ' ');
    for (char& c : text) c = alphabet[rng() % alphabet.size()];
    ASSERT_EQ(extract::keyed_numbers(text), forward_keyed_numbers(text)) << text;
  }
  std::string many;
  for (int i = 0; i < 300; ++i) many += "k" + std::to_string(i) + (i % 3 ? "=" : ": '") + std::to_string(i) + " ";
  EXPECT_EQ(extract::keyed_numbers(many), forward_keyed_numbers(many));
}

TEST(NumbersCapped, Runs) {
  const struct {
    std::string text;
    std::size_t cap;
    Strings numbers;
  } cases[] = {
      {"port 8080 and 8080", 200, {"8080"}},
      {"ab10 id_42 42px 3.14 x42_", 200, {}},
      {"12.50", 200, {"12"}},
      {"-17", 200, {"17"}},
      {"7", 200, {}},
      {"10 20", 1, {"10"}},
      {"10 20", 0, {}},
      {"007 7 07 007", 200, {"007", "07"}},
      {"(42),[43];44-45", 200, {"42", "43", "44", "45"}},
      // Only ASCII letters glue: a digit run beside a non-ASCII letter counts,
      // and non-ASCII digits are not digits.
      {"42\u00e9 \u00e943 \u0663\u0664", 200, {"42", "43"}},
  };
  for (const auto& c : cases) EXPECT_EQ(extract::numbers_capped(c.text, c.cap), c.numbers) << c.text;
}

TEST(ArtifactsCapped, Words) {
  const struct {
    std::string text;
    std::size_t cap;
    Strings artifacts;
  } cases[] = {
      {"(src/main.rs:12),", 200, {"src/main.rs"}},
      {"see https://example.com/x", 200, {}},
      {"////", 200, {}},
      {"a/b ab/", 200, {}},
      {"toolu_01Ab9 req_123 req_", 200, {"toolu_01Ab9", "req_123", "req_"}},
      {"0123456789ab 0123456789a 0123456789ag", 200, {"0123456789ab"}},
      {"src/a.rs then src/a.rs", 200, {"src/a.rs"}},
      {"[\"`lib/x.py`\"];", 200, {"lib/x.py"}},
      {"x/y:1:z x/y", 200, {"x/y"}},
      {"a/b/c d/e/f g/h/i", 2, {"a/b/c", "d/e/f"}},
      {"a/b/c", 0, {}},
      // Words are split at Unicode White_Space (NBSP, ideographic space, line
      // separator, NEL) and not at U+200B, which is not White_Space.
      {"s/a.rs\u00a0s/b.rs\u3000s/c.rs\u2028s/d.rs\u0085s/e.rs", 200,
       {"s/a.rs", "s/b.rs", "s/c.rs", "s/d.rs", "s/e.rs"}},
      {"s/a.rs\u200bs/b.rs", 200, {"s/a.rs\u200bs/b.rs"}},
      {"\u00e9/\u00e9\u00e9 \u00e9/1", 200, {"\u00e9/1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(extract::artifacts_capped(c.text, c.cap), c.artifacts) << c.text;
}

}  // namespace
