/*
 * Tests the token counters: a byte counter that counts UTF-8 bytes and is not native, a Tiktoken
 * counter backed by one cl100k tokenizer shared through a static accessor, the shared handle type,
 * and a proposer that forwards encode and decode to two callables. The concurrency test makes
 * sixteen threads meet that accessor at once.
 */
#include "core/tokens.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/transform.h"
#include "tokenizer/cl100k.h"

namespace {

TEST(Tokens, ByteCounterCountsBytes) {
  const hv::ByteCounter bytes;
  EXPECT_EQ(bytes.count(""), 0u);
  EXPECT_EQ(bytes.count("\xC3\xA9\xC3\xA9\xC3\xA9"), 6u);  // three two-byte characters
  EXPECT_FALSE(bytes.native());
}

TEST(Tokens, TiktokenCountsCl100kTokens) {
  const hv::Tiktoken tokens;
  EXPECT_TRUE(tokens.native());
  EXPECT_EQ(tokens.count(""), 0u);
  EXPECT_EQ(tokens.count("hello world"), 2u);
  // Two calls yield the same address, so the tokenizer is one shared object rather than one built
  // per call.
  EXPECT_EQ(&hv::Tiktoken::cl100k(), &hv::Tiktoken::cl100k());
  // A counter reached through a CounterHandle must count exactly like one held by value.
  const hv::CounterHandle handle = std::make_shared<const hv::Tiktoken>();
  EXPECT_EQ(handle->count("{\"key\": [1, 2, 3]}"), tokens.count("{\"key\": [1, 2, 3]}"));
}

// Each test runs in its own process, so here the threads race for the very
// first build: all must get the one tokenizer and identical counts.
TEST(Tokens, ConcurrentFirstUseBuildsOnce) {
  constexpr int threads = 16;
  const std::string text = "The quick brown fox \xF0\x9F\xA6\x8A jumps over    the lazy dog. \xE6\x97\xA5\xE6\x9C\xAC";
  std::atomic<int> waiting{threads};
  std::vector<const hv::cl100k::Tokenizer*> seen(threads);
  std::vector<std::size_t> counts(threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      // Each thread counts itself in, then spins until all sixteen have, so their first calls to
      // cl100k() start together.
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      seen[t] = &hv::Tiktoken::cl100k();
      const hv::Tiktoken counter;
      std::size_t total = 0;
      for (int round = 0; round < 200; ++round) total += counter.count(text);
      counts[t] = total;
    });
  }
  for (auto& th : pool) th.join();
  for (int t = 1; t < threads; ++t) {
    EXPECT_EQ(seen[t], seen[0]);
    EXPECT_EQ(counts[t], counts[0]);
  }
  // A counter built after the race must agree: 200 rounds times its single count of the text.
  EXPECT_EQ(counts[0], 200 * hv::Tiktoken().count(text));
}

TEST(Tokens, CallbackProposerForwardsToItsCallables) {
  // The first callable serves encode and the second decode; decode yields nullopt here, so its
  // result is passed through, not computed.
  const hv::CallbackProposer proposer([](std::string_view s) -> std::optional<std::string> { return "E" + std::string(s); },
                                      [](std::string_view) -> std::optional<std::string> { return std::nullopt; });
  EXPECT_EQ(proposer.id(), "custom");
  EXPECT_EQ(proposer.encode("x"), "Ex");
  EXPECT_EQ(proposer.decode("Ex"), std::nullopt);
}

}  // namespace
