#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/clmh.h"
#include "json/atom.h"
#include "json/reader.h"
#include "platform/digest.h"

using namespace hv;

namespace {

Clmh clmh(std::string_view text) {
  const auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  std::vector<Atom> atoms;
  atom::walk(*v, atoms);
  const Clmh listed = Clmh::of(atoms);
  EXPECT_EQ(Clmh::of_value(*v), listed) << text;
  return listed;
}

// One term, built from a concatenated buffer as the definition reads.
digest::Digest term(std::uint8_t kind_plus_one, std::string_view text, std::uint32_t n) {
  std::string bytes(1, static_cast<char>(kind_plus_one));
  bytes += text;
  const digest::Digest h = digest::of(bytes);
  std::string with_n(reinterpret_cast<const char*>(h.data()), h.size());
  for (int i = 0; i < 4; ++i) with_n += static_cast<char>((n >> (8 * i)) & 0xFF);
  return digest::of(with_n);
}

TEST(Clmh, MatchesItsDefinition) {
  // {"k":"k","n":[1,1]}: key k, string k, key n, number 1 twice.
  Clmh want;
  for (const digest::Digest& d :
       {term(1, "k", 0), term(3, "k", 0), term(1, "n", 0), term(2, "1", 0), term(2, "1", 1)})
    for (std::size_t i = 0; i < 32; ++i) want.bytes[i] ^= d[i];
  EXPECT_EQ(clmh(R"({"k":"k","n":[1,1]})"), want);

  Clmh literals;
  for (const digest::Digest& d : {term(4, "true", 0), term(4, "false", 0), term(5, "null", 0)})
    for (std::size_t i = 0; i < 32; ++i) literals.bytes[i] ^= d[i];
  EXPECT_EQ(clmh("[true,false,null]"), literals);
}

TEST(Clmh, IgnoresOrderButNotMultiplicityOrText) {
  const Clmh zero{};
  EXPECT_EQ(clmh("[]"), zero);
  EXPECT_EQ(clmh("{}"), zero);
  EXPECT_EQ(clmh("[[]]"), zero);
  EXPECT_EQ(clmh("[1,2]"), clmh("[2,1]"));
  EXPECT_EQ(clmh(R"({"a":1,"b":2})"), clmh(R"({"b":2,"a":1})"));
  EXPECT_EQ(clmh("[[1],2]"), clmh("[1,[2]]"));

  EXPECT_NE(clmh("[1,1]"), clmh("[1]"));
  EXPECT_NE(clmh("[1,1]"), zero);
  EXPECT_NE(clmh("[1,1,1]"), clmh("[1]"));
  EXPECT_NE(clmh(R"({"a":"a"})"), clmh(R"(["a","a"])"));
  EXPECT_NE(clmh("[1]"), clmh("[1.0]"));
  EXPECT_NE(clmh(R"(["1"])"), clmh("[1]"));
  EXPECT_NE(clmh(R"(["null"])"), clmh("[null]"));
}

// The definition, one atom at a time: the oracle for the batched hashing,
// the memo of repeated atoms and the count table of of_value.
Clmh by_definition(const json::Value& v) {
  std::vector<Atom> atoms;
  atom::walk(v, atoms);
  std::vector<std::pair<digest::Digest, std::uint32_t>> counts;
  Clmh acc;
  for (const Atom& a : atoms) {
    const digest::Digest h = digest::of(std::string(1, static_cast<char>(a.kind + 1)) + std::string(a.text));
    std::uint32_t n = 0;
    auto it = std::find_if(counts.begin(), counts.end(), [&h](const auto& c) { return c.first == h; });
    if (it == counts.end()) {
      counts.emplace_back(h, 1);
    } else {
      n = it->second++;
    }
    const digest::Digest d = term(static_cast<std::uint8_t>(a.kind + 1), a.text, n);
    for (std::size_t i = 0; i < 32; ++i) acc.bytes[i] ^= d[i];
  }
  return acc;
}

TEST(Clmh, OfValueMatchesTheDefinitionOnRecords) {
  // Records repeat keys and values (memo hits), vary others (misses), hold
  // the same text as key, string and number, texts that differ only in the
  // middle (one memo entry), long texts (streamed) and enough distinct
  // atoms to grow the count table several times.
  std::string text = "[";
  for (int i = 0; i < 1500; ++i) {
    const std::string n = std::to_string(i % 97);
    text += std::string(i ? "," : "") + R"({"id":)" + std::to_string(i) + R"(,"state":"running","7":")" + n +
            R"(","n":)" + n + R"(,"path":"/srv/a)" + n + R"(b/data.bin","note":")" + std::string(60 + i % 9, 'x') +
            R"(","ok":)" + (i % 3 ? "true" : "false") + R"(,"none":null})";
  }
  text += "]";
  const auto v = json::parse(text);
  ASSERT_TRUE(v);
  EXPECT_EQ(Clmh::of_value(*v), by_definition(*v));
  // Each value starts from fresh counts and a fresh memo on the thread.
  const auto small = json::parse(R"({"k":"k","n":[1,1],"state":"running"})");
  EXPECT_EQ(Clmh::of_value(*small), by_definition(*small));
  EXPECT_EQ(Clmh::of_value(*v), by_definition(*v));
}

}  // namespace
