// Many threads on one freeze state: sixteen threads rewrite the requests
// of one conversation, on the engine and through the exports, and every
// result equals the serial one.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "conversation.h"
#include "halvorn.h"
#include "json/writer.h"
#include "rewrite/proxy.h"
#include "support/support.h"

using namespace hv;

namespace {

using test::Conversation;
using test::Dialect;
using test::engine_for;
using test::kDialects;
using test::parse;
using test::set_offload_env;

// Sixteen threads rewrite the requests of one conversation on one freeze
// state and one store, each starting at another turn, so that several meet
// every new output at about the same time. Every result equals the serial
// one, and every output is still reported first seen exactly once.
TEST(RewriteConcurrency, SixteenThreadsOneFreezeState) {
  const Dialect& d = kDialects[0];
  set_offload_env("always");
  Conversation conversation(d, 2);
  std::vector<json::Value> requests;
  for (int t = 0; t < 32; ++t) requests.push_back(conversation.next());
  const std::size_t n = requests.size();

  std::vector<std::string> serial(n);
  {
    const auto store = std::make_shared<Store>();
    FreezeState state;
    for (std::size_t t = 0; t < n; ++t) {
      json::Value request = requests[t];
      Optimizer engine = engine_for(store);
      (void)proxy::rewrite(request, engine, {}, state);
      serial[t] = json::to_string(request);
    }
  }

  constexpr std::size_t kThreads = 16;
  const auto store = std::make_shared<Store>();
  FreezeState state;
  std::vector<std::vector<std::string>> results(kThreads, std::vector<std::string>(n));
  std::vector<std::vector<BlockStat>> reports(kThreads);
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < kThreads; ++k) {
    threads.emplace_back([&, k] {
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t t = (k * 2 + i) % n;
        json::Value request = requests[t];
        Optimizer engine = engine_for(store);
        std::vector<BlockStat> stats = proxy::rewrite(request, engine, {}, state);
        results[k][t] = json::to_string(request);
        for (BlockStat& s : stats) reports[k].push_back(std::move(s));
      }
    });
  }
  for (std::thread& th : threads) th.join();

  for (std::size_t k = 0; k < kThreads; ++k)
    for (std::size_t t = 0; t < n; ++t) ASSERT_EQ(results[k][t], serial[t]) << "thread " << k << " turn " << t;
  std::map<std::string, int> first_seen, kept;
  for (const auto& stats : reports)
    for (const BlockStat& s : stats) {
      if (s.first_seen) ++first_seen[s.key];
      if (!s.kept_reason.empty()) ++kept[s.key];
    }
  EXPECT_GT(first_seen.size(), 20u);
  for (const auto& [key, count] : first_seen) EXPECT_EQ(count, 1) << key;
  for (const auto& [key, count] : kept) EXPECT_EQ(count, 1) << key;
  set_offload_env(nullptr);
}

// Sixteen threads call hv_rewrite on one session with overlapping requests;
// every result equals the serial one.
TEST(RewriteConcurrency, SixteenThreadsOneSessionThroughTheExports) {
  const Dialect& d = kDialects[0];
  set_offload_env("always");
  Conversation conversation(d, 2);
  std::vector<std::string> requests;
  for (int t = 0; t < 24; ++t) requests.push_back(json::to_string(conversation.next()));
  const std::size_t n = requests.size();
  auto request_of = [](const std::string& result) { return json::to_string(*parse(result).find("request")); };

  std::vector<std::string> serial(n);
  {
    hv_session* session = hv_session_new(nullptr, 0);
    for (std::size_t t = 0; t < n; ++t)
      serial[t] = request_of(test::call_export_session(hv_rewrite, session, requests[t]));
    hv_session_free(session);
  }
  hv_session* session = hv_session_new(nullptr, 0);
  const std::vector<std::vector<std::string>> results = test::rewrite_on_sixteen_threads(session, requests);
  hv_session_free(session);
  for (std::size_t k = 0; k < results.size(); ++k)
    for (std::size_t t = 0; t < n; ++t) ASSERT_EQ(request_of(results[k][t]), serial[t]) << k << " " << t;
  set_offload_env(nullptr);
}

}  // namespace
