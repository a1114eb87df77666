#include "tokenizer/count_cache.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/tokens.h"
#include "tokenizer/cl100k.h"

namespace {

const hv::cl100k::Tokenizer& tokenizer() { return hv::Tiktoken::cl100k(); }

// Strings that a cache keyed by fewer bytes, or by zero-padded bytes without
// their length, would confuse: shared heads, differences past byte 8 and 16,
// trailing zero bytes, and the longest cached length and one more.
std::vector<std::string> confusable() {
  std::vector<std::string> out;
  for (const std::string head : {"abc", "configur", "configuration_", "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"}) {
    for (std::size_t n = 3; n <= hv::bpe::CountCache::key_max + 1; ++n) {
      std::string s = head;
      while (s.size() < n) s += static_cast<char>('a' + s.size() % 26);
      s.resize(n);
      out.push_back(s);
      out.push_back(s.substr(0, n - 1) + '\0');
      out.push_back(s.substr(0, n - 1) + 'Z');
    }
  }
  return out;
}

// Every count through the cache equals the count without it: on first sight,
// on a hit, and after other strings have taken the entries (far more strings
// than the cache holds, so that sets are shared and entries replaced).
TEST(CountCache, GivesTheCountOfTheSameBytes) {
  const auto& v = tokenizer().vocabulary();
  hv::bpe::CountCache& cache = hv::bpe::CountCache::local();
  std::vector<std::string> strings = confusable();
  std::mt19937 rng(3);
  const std::string alphabet[] = {"a", "e", "t", " ", "\xD0\xB0", "\xE3\x81\x82", "\xE6\x97\xA5", "1", "!"};
  for (int i = 0; i < 30000; ++i) {
    std::string s;
    const std::size_t n = 3 + rng() % (hv::bpe::CountCache::key_max - 2);
    while (s.size() < n) s += alphabet[rng() % std::size(alphabet)];
    s.resize(n);  // may cut a character: bytes that are not UTF-8 count too
    strings.push_back(s);
  }
  for (int round = 0; round < 2; ++round) {
    for (const std::string& s : strings) {
      const std::string text = s + std::string(8, '\0');  // slack for the cache's 8-byte loads
      ASSERT_EQ(v.count(text, 0, s.size(), cache), v.count(s)) << "round " << round << ": " << s;
    }
  }
  // Whole texts: once to fill the cache, then from it.
  const std::string text = "Привет, мир! 你好世界 hello hello hello configuration configurations";
  std::size_t uncached = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = hv::cl100k::piece_end(text, at);
    uncached += v.count(text.substr(at, end - at));
    at = end;
  }
  EXPECT_EQ(tokenizer().count(text), uncached);
  EXPECT_EQ(tokenizer().count(text), uncached);
}

// Each thread counts through its own cache, with the same results as one
// thread alone.
TEST(CountCache, ThreadsCountThroughTheirOwnCaches) {
  std::vector<std::string> texts;
  std::mt19937 rng(5);
  for (int i = 0; i < 8; ++i) {
    std::string t;
    while (t.size() < 20000) t += std::to_string(rng() % 1000) + (rng() % 2 ? " word" : " \xD1\x81\xD0\xBB\xD0\xBE\xD0\xB2\xD0\xBE");
    texts.push_back(t);
  }
  std::vector<std::size_t> expected;
  for (const auto& t : texts) expected.push_back(tokenizer().count(t));
  const hv::bpe::CountCache* const mine = &hv::bpe::CountCache::local();
  std::vector<std::size_t> got(texts.size() * 4);
  std::vector<char> own(4);
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < 4; ++k) {
    threads.emplace_back([&, k] {
      own[k] = &hv::bpe::CountCache::local() != mine;
      for (std::size_t i = 0; i < texts.size(); ++i) got[k * texts.size() + i] = tokenizer().count(texts[(i + k) % texts.size()]);
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t k = 0; k < 4; ++k) {
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(got[k * texts.size() + i], expected[(i + k) % texts.size()]);
    EXPECT_TRUE(own[k]);
  }
}

}  // namespace
