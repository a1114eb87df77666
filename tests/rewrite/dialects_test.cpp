// Realistic requests of the four dialects built from real tool outputs:
// which outputs the rewrite sees, that it leaves everything else byte for
// byte, that what it changes verifies, and that a request sent again comes
// back the same.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "conversation.h"
#include "engine/certificate.h"
#include "json/writer.h"
#include "offload/marker.h"
#include "rewrite/proxy.h"
#include "rewrite/shape.h"
#include "support/support.h"

using namespace hv;

namespace {

using test::engine_for;
using test::parse;
using test::read_file;
using test::set_offload_env;
using test::tool_output;

// Replaces every "{{file}}" (quotes included) by the JSON string literal of
// that tool output.
std::string fill(std::string text) {
  for (std::size_t at; (at = text.find("\"{{")) != std::string::npos;) {
    const std::size_t end = text.find("}}\"", at);
    EXPECT_NE(end, std::string::npos);
    if (end == std::string::npos) break;
    const std::string name = text.substr(at + 3, end - at - 3);
    text.replace(at, end + 3 - at, json::quote(tool_output(name)));
  }
  return text;
}

json::Value fixture(const std::string& name) {
  return parse(fill(read_file(std::string(HV_SOURCE_DIR) + "/tests/data/requests/" + name)));
}

struct Visit {
  std::string text;
  std::uint32_t age;
};

struct ExpectedVisit {
  const char* file;       // a tool output handed over as it is, or
  const char* template_;  // the compact JSON of an array of text parts
  std::uint32_t age;
  std::string text() const { return file ? tool_output(file) : json::to_string(parse(fill(template_))); }
};

TEST(Dialects, RealisticRequests) {
  const struct {
    const char* fixture;
    const char* resolver;
    const char* query;
    std::vector<ExpectedVisit> visits;
    std::vector<const char*> compressed;  // outputs that must come back rewritten
  } cases[] = {
      {"anthropic.json",
       "mcp__Halvorn__resolve",
       "  And which network interfaces are up?  ",
       {{"packages.json", nullptr, 2},
        {"df.txt", nullptr, 2},
        {nullptr, R"([{"type":"text","text":"{{ls_la.txt}}"},{"type":"text","text":"exit status 0"}])", 1},
        {"ip_addr.json", nullptr, 0}},
       {"packages.json"}},
      {"openai_chat.json",
       "resolve_offloaded",
       "Which of these packages ship headers?",
       {{"find_usr_include.txt", nullptr, 1},
        {"etc_services.txt", nullptr, 1},
        {"lsblk.json", nullptr, 1},
        {"packages.json", nullptr, 0}},
       {"packages.json"}},
      {"openai_responses.json",
       "halvorn_resolve",
       "Summarise the network setup.",
       {{"ps.txt", nullptr, 4},
        {"dpkg_l.txt", nullptr, 4},
        {"ip_addr.json", nullptr, 0}},
       {}},
      {"bedrock.json",
       "HalvornResolve",
       "Is anything listening on port 22?",
       {{"packages.json", nullptr, 1}, {"ls_la.txt", nullptr, 0}},
       {"packages.json"}},
  };
  set_offload_env(nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const json::Value original = fixture(c.fixture);
    const std::unique_ptr<RequestShaper> shaper = shape::pick_shaper(original);
    ASSERT_EQ(shaper->resolver(original), c.resolver);
    EXPECT_EQ(shaper->latest_query(original), c.query);
    const ExemptIds exempt = shaper->exempt_ids(original, c.resolver);
    EXPECT_EQ(exempt.size(), 1u);

    // Which outputs the rewrite sees: not the resolver's, not those holding
    // an image, not Bedrock results of several or non-text elements.
    json::Value probe = original;
    std::vector<Visit> before;
    shaper->rewrite_tool_outputs(probe, exempt, [&](std::string_view text, std::uint32_t age) {
      before.push_back({std::string(text), age});
      return std::optional<std::string>();
    });
    ASSERT_EQ(before.size(), c.visits.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(before[i].text, c.visits[i].text()) << i;
      EXPECT_EQ(before[i].age, c.visits[i].age) << i;
    }

    const auto store = std::make_shared<Store>();
    FreezeState state;
    json::Value request = original;
    Optimizer engine = engine_for(store);
    const std::vector<BlockStat> stats = proxy::rewrite(request, engine, {}, state);
    EXPECT_EQ(engine.offload_mode(), OffloadMode::automatic);

    // Outputs the rewrite does not see are byte for byte as they were: with
    // the visited ones put back, the request is the original.
    json::Value restored = request;
    std::size_t at = 0;
    std::vector<std::string> after;
    shaper->rewrite_tool_outputs(restored, exempt, [&](std::string_view text, std::uint32_t) {
      after.emplace_back(text);
      return std::optional<std::string>(before[at++].text);
    });
    ASSERT_EQ(after.size(), before.size());
    // Text-part arrays come back as strings of their JSON; compare texts.
    json::Value original_texts = original;
    at = 0;
    shaper->rewrite_tool_outputs(original_texts, exempt, [&](std::string_view, std::uint32_t) {
      return std::optional<std::string>(before[at++].text);
    });
    EXPECT_EQ(json::to_string(restored), json::to_string(original_texts));

    // Each changed output has its rewritten statistic, and its replacement
    // verifies against the certificate of the output.
    std::map<std::string, const BlockStat*> by_key;
    for (const BlockStat& s : stats) {
      EXPECT_TRUE(s.first_seen);
      by_key[s.key] = &s;
    }
    for (std::size_t i = 0; i < before.size(); ++i) {
      const std::string key = content_key(before[i].text).hex();
      const auto it = by_key.find(key);
      const bool rewritten = it != by_key.end() && it->second->kept_reason.empty();
      EXPECT_EQ(after[i] != before[i].text, rewritten) << i;
      if (!rewritten) continue;
      EXPECT_EQ(it->second->cert, certificate::certify(before[i].text));
      EXPECT_TRUE(certificate::verify(after[i], it->second->cert)) << i;
      if (it->second->transform == "offload") {
        EXPECT_TRUE(after[i].ends_with(proxy::resolver_note(c.resolver)));
        ASSERT_TRUE(offload::embedded_marker_id(after[i]));
        EXPECT_TRUE(store->resolve(offload::marker_for(*offload::embedded_marker_id(after[i]))));
      }
    }
    for (const char* file : c.compressed) {
      const auto it = by_key.find(content_key(tool_output(file)).hex());
      ASSERT_NE(it, by_key.end()) << file;
      EXPECT_TRUE(it->second->kept_reason.empty()) << file;
    }

    // The same request again: byte for byte the same, nothing first seen,
    // nothing kept reported again.
    json::Value again = original;
    Optimizer engine2 = engine_for(store);
    const std::vector<BlockStat> replay = proxy::rewrite(again, engine2, {}, state);
    EXPECT_EQ(json::to_string(again), json::to_string(request));
    std::size_t rewritten_before = 0;
    for (const BlockStat& s : stats) rewritten_before += s.kept_reason.empty();
    EXPECT_EQ(replay.size(), rewritten_before);
    for (const BlockStat& s : replay) {
      EXPECT_FALSE(s.first_seen);
      EXPECT_TRUE(s.kept_reason.empty());
    }
  }
}

TEST(Dialects, RequestThatIsNotAnObjectIsLeftAlone) {
  for (const char* text : {R"([{"role":"tool","content":"x"}])", R"("messages")", "17", "null",
                           R"({"messages":"no list","input":{"type":"function_call_output","output":"x"}})"}) {
    json::Value request = parse(text);
    Optimizer engine = Optimizer::make_default();
    FreezeState state;
    EXPECT_TRUE(proxy::rewrite(request, engine, {}, state).empty());
    EXPECT_EQ(json::to_string(request), json::to_string(parse(text)));
    EXPECT_EQ(state.frozen_size(), 0u);
  }
}

}  // namespace
