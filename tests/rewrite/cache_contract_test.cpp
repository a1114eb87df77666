// The prompt-cache contract: each dialect's conversation replayed turn by
// turn through one freeze state, on the engine and through the exports.
// Every earlier message stays byte for byte, and each output is reported
// first seen once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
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

TEST(CacheContract, TwoHundredTurnsPerDialect) {
  for (const Dialect& d : kDialects) {
    SCOPED_TRACE(d.name);
    set_offload_env(d.env);
    Conversation conversation(d, 1);
    const auto store = std::make_shared<Store>();
    FreezeState state;
    std::string prev_list;
    std::vector<std::string> prev_rewritten_keys;
    std::map<std::string, int> first_seen, kept;
    std::size_t rewritten_keys = 0, offloads = 0;
    for (std::size_t t = 0; t < 200; ++t) {
      json::Value request = conversation.next();
      Optimizer engine = engine_for(store);
      const std::vector<BlockStat> stats = proxy::rewrite(request, engine, {}, state);

      // Every earlier message is byte for byte what the previous request
      // carried: the previous list without its closing bracket is a prefix.
      const std::string list = json::to_string(*request.find(d.list_key));
      if (!prev_list.empty()) {
        ASSERT_GT(list.size(), prev_list.size());
        ASSERT_EQ(std::string_view(list).substr(0, prev_list.size() - 1),
                  std::string_view(prev_list).substr(0, prev_list.size() - 1))
            << "turn " << t + 1;
        ASSERT_EQ(list[prev_list.size() - 1], ',');
      }
      prev_list = list;

      // Replays come first and in the same order; kept outputs are reported
      // only when new.
      std::vector<std::string> rewritten;
      for (const BlockStat& s : stats) {
        if (s.first_seen) ++first_seen[s.key];
        if (!s.kept_reason.empty()) {
          ++kept[s.key];
          EXPECT_TRUE(s.first_seen);
        } else {
          rewritten.push_back(s.key);
          offloads += s.transform == "offload" && s.first_seen;
        }
      }
      ASSERT_GE(rewritten.size(), prev_rewritten_keys.size());
      ASSERT_TRUE(std::equal(prev_rewritten_keys.begin(), prev_rewritten_keys.end(), rewritten.begin()))
          << "turn " << t + 1;
      prev_rewritten_keys = std::move(rewritten);
    }
    // Each output is reported first seen once, each kept one once.
    for (const auto& [key, n] : first_seen) EXPECT_EQ(n, 1) << key;
    for (const auto& [key, n] : kept) EXPECT_EQ(n, 1) << key;
    for (const std::string& key : prev_rewritten_keys) EXPECT_EQ(first_seen.count(key), 1u) << key;
    rewritten_keys = first_seen.size() - kept.size();
    EXPECT_GT(rewritten_keys, 20u);
    EXPECT_GT(kept.size(), 5u);
    if (d.env) {
      EXPECT_GT(offloads, 10u);
    }
  }
  set_offload_env(nullptr);
}

// hv_rewrite on a session: the request in, the result object out.
json::Value rewrite_export(hv_session* session, const json::Value& request) {
  return parse(test::call_export_session(hv_rewrite, session, json::to_string(request)));
}

// A host store in memory, for sessions that offload without touching disk.
struct HostStore {
  std::map<std::string, std::string> texts;
  static int put(void* self, const std::uint8_t* key, std::size_t key_len, const std::uint8_t* content,
                 std::size_t n) {
    static_cast<HostStore*>(self)->texts[std::string(reinterpret_cast<const char*>(key), key_len)] =
        std::string(reinterpret_cast<const char*>(content), n);
    return 1;
  }
  static std::uint8_t* get(void* self, const std::uint8_t* key, std::size_t key_len, std::size_t* n) {
    auto& texts = static_cast<HostStore*>(self)->texts;
    const auto it = texts.find(std::string(reinterpret_cast<const char*>(key), key_len));
    if (it == texts.end()) return nullptr;
    *n = it->second.size();
    return reinterpret_cast<std::uint8_t*>(it->second.data());
  }
};

// The contract through the C interface: a session over a host store, each
// dialect's conversation replayed turn by turn with hv_rewrite. Every
// earlier message stays byte for byte, the statistics count each output's
// first sight once, and a request sent again reports nothing new.
TEST(CacheContract, TwoHundredTurnsPerDialectThroughTheExports) {
  for (const Dialect& d : kDialects) {
    SCOPED_TRACE(d.name);
    set_offload_env(d.env);
    Conversation conversation(d, 1);
    HostStore host;
    hv_session* session = hv_session_new_with_store(nullptr, 0, &host, &HostStore::put, &HostStore::get);
    std::string prev_list;
    std::uint64_t prev_rewritten = 0, first_seen = 0;
    for (std::size_t t = 0; t < 200; ++t) {
      const json::Value result = rewrite_export(session, conversation.next());
      const std::string list = json::to_string(*result.find("request")->find(d.list_key));
      if (!prev_list.empty()) {
        ASSERT_EQ(std::string_view(list).substr(0, prev_list.size() - 1),
                  std::string_view(prev_list).substr(0, prev_list.size() - 1))
            << "turn " << t + 1;
      }
      prev_list = list;
      const json::Value& stats = *result.find("stats");
      const std::uint64_t rewritten = std::stoull(std::string(stats.find("blocks_rewritten")->text()));
      ASSERT_GE(rewritten, prev_rewritten);
      prev_rewritten = rewritten;
      first_seen += std::stoull(std::string(stats.find("blocks_first_seen")->text()));
      ASSERT_EQ(stats.find("transforms")->array_items().size(), rewritten);
    }
    EXPECT_GT(first_seen, 20u);
    EXPECT_LE(first_seen, prev_rewritten);
    if (d.env) {
      EXPECT_GT(host.texts.size(), 10u);
    }
    // The last request once more: the same rewrite, nothing first seen.
    const json::Value again = rewrite_export(session, conversation.next());
    const json::Value twice = rewrite_export(session, parse(json::to_string(*again.find("request"))));
    EXPECT_EQ(std::string(twice.find("stats")->find("blocks_first_seen")->text()), "0");
    hv_session_free(session);
  }
  set_offload_env(nullptr);
}

}  // namespace
