// The request rewrite end to end: realistic requests of the four dialects
// built from real tool outputs, long conversations replayed turn by turn
// through one freeze state (the prompt-cache contract), and many threads on
// one freeze state.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/certificate.h"
#include "ffi/compress.h"
#include "json/writer.h"
#include "offload/marker.h"
#include "rewrite/proxy.h"
#include "rewrite/shape.h"
#include "support/support.h"

using namespace hv;

namespace {

using test::parse;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string tool_output(const std::string& name) {
  return read_file(std::string(HV_SOURCE_DIR) + "/tests/data/tool_outputs/" + name);
}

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

void set_offload_env(const char* value) {
  if (value)
    ::setenv("HV_OFFLOAD_MODE", value, 1);
  else
    ::unsetenv("HV_OFFLOAD_MODE");
}

// An engine as the rewrite call builds it: cl100k tokens, the session's
// shared store.
Optimizer engine_for(const StoreHandle& store) {
  Optimizer engine = ffi::optimizer();
  engine.with_shared_store(store);
  return engine;
}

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

// ---- long conversations ----

// Distinct realistic outputs cut from the real ones: windows of records and
// of lines, and a few small outputs that recur by themselves.
class OutputPool {
 public:
  OutputPool() {
    const std::string packages = tool_output("packages.json");
    for (const std::string& line : lines(packages)) {
      if (line.size() < 3) continue;  // "[" and "]"
      records_.push_back(line.back() == ',' ? line.substr(0, line.size() - 1) : line);
    }
    for (const char* f : {"ls_la.txt", "ps.txt", "dpkg_l.txt", "etc_services.txt", "find_usr_include.txt"})
      texts_.push_back(lines(tool_output(f)));
    for (const char* f : {"df.txt", "counts.txt", "lsblk.json", "ip_addr.json"}) small_.push_back(tool_output(f));
  }

  // Output i; `scale` shrinks every window.
  std::string output(std::size_t i, std::size_t scale = 1) const {
    switch (i % 8) {
      case 0:
      case 4: {
        const std::size_t rows = (8 + i % 28) / scale;
        const std::size_t from = (i * 37) % (records_.size() - rows);
        std::string s = "[\n";
        for (std::size_t r = 0; r < rows; ++r) s += records_[from + r] + (r + 1 < rows ? ",\n" : "\n");
        return s + "]";
      }
      case 7:
        return small_[(i / 8) % small_.size()];
      default: {
        const std::vector<std::string>& t = texts_[i % texts_.size()];
        const std::size_t n = (6 + i % 30) / scale;
        const std::size_t from = (i * 13) % (t.size() - n);
        std::string s;
        for (std::size_t k = 0; k < n; ++k) s += t[from + k] + "\n";
        return s;
      }
    }
  }

 private:
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::vector<std::string> records_;
  std::vector<std::vector<std::string>> texts_;
  std::vector<std::string> small_;
};

// One tool call of a turn and its output.
struct Call {
  std::string id;
  std::string tool;
  std::string output;
};

// Builds a conversation of one dialect turn by turn.
struct Dialect {
  const char* name;
  const char* env;       // HV_OFFLOAD_MODE during the replay
  const char* list_key;  // "messages" or "input"
  const char* base;      // the request before any turn (tools, model)
  const char* resolver;
  void (*add_turn)(json::Array& list, std::size_t turn, const std::vector<Call>& calls, const std::string& question);
};

json::Value message(const std::string& text) { return parse(text); }

void anthropic_turn(json::Array& list, std::size_t turn, const std::vector<Call>& calls, const std::string& question) {
  std::string uses, results;
  for (const Call& c : calls) {
    uses += R"(,{"type":"tool_use","id":)" + json::quote(c.id) + R"(,"name":)" + json::quote(c.tool) +
            R"(,"input":{"command":"step )" + std::to_string(turn) + "\"}}";
    results += std::string(results.empty() ? "" : ",") + R"({"type":"tool_result","tool_use_id":)" + json::quote(c.id) +
               R"(,"content":)" + json::quote(c.output) + "}";
  }
  list.push_back(message(R"({"role":"assistant","content":[{"type":"text","text":"Step )" + std::to_string(turn) +
                         "\"}" + uses + "]}"));
  if (!question.empty()) results += R"(,{"type":"text","text":)" + json::quote(question) + "}";
  list.push_back(message(R"({"role":"user","content":[)" + results + "]}"));
}

void chat_turn(json::Array& list, std::size_t turn, const std::vector<Call>& calls, const std::string& question) {
  std::string tool_calls;
  for (const Call& c : calls)
    tool_calls += std::string(tool_calls.empty() ? "" : ",") + R"({"id":)" + json::quote(c.id) +
                  R"(,"type":"function","function":{"name":)" + json::quote(c.tool) + R"(,"arguments":"{\"step\":)" +
                  std::to_string(turn) + "}\"}}";
  list.push_back(message(R"({"role":"assistant","content":null,"tool_calls":[)" + tool_calls + "]}"));
  for (const Call& c : calls)
    list.push_back(message(R"({"role":"tool","tool_call_id":)" + json::quote(c.id) + R"(,"content":)" +
                           json::quote(c.output) + "}"));
  if (!question.empty()) list.push_back(message(R"({"role":"user","content":)" + json::quote(question) + "}"));
}

void responses_turn(json::Array& list, std::size_t turn, const std::vector<Call>& calls, const std::string& question) {
  for (const Call& c : calls)
    list.push_back(message(R"({"type":"function_call","call_id":)" + json::quote(c.id) + R"(,"name":)" +
                           json::quote(c.tool) + R"(,"arguments":"{\"step\":)" + std::to_string(turn) + "}\"}"));
  for (const Call& c : calls)
    list.push_back(message(R"({"type":"function_call_output","call_id":)" + json::quote(c.id) + R"(,"output":)" +
                           json::quote(c.output) + "}"));
  if (!question.empty())
    list.push_back(message(R"({"type":"message","role":"user","content":[{"type":"input_text","text":)" +
                           json::quote(question) + "}]}"));
}

void bedrock_turn(json::Array& list, std::size_t turn, const std::vector<Call>& calls, const std::string& question) {
  std::string uses, results;
  for (const Call& c : calls) {
    uses += std::string(uses.empty() ? "" : ",") + R"({"toolUse":{"toolUseId":)" + json::quote(c.id) + R"(,"name":)" +
            json::quote(c.tool) + R"(,"input":{"step":)" + std::to_string(turn) + "}}}";
    results += std::string(results.empty() ? "" : ",") + R"({"toolResult":{"toolUseId":)" + json::quote(c.id) +
               R"(,"content":[{"text":)" + json::quote(c.output) + R"(}],"status":"success"}})";
  }
  list.push_back(message(R"({"role":"assistant","content":[)" + uses + "]}"));
  if (!question.empty()) results += R"(,{"text":)" + json::quote(question) + "}";
  list.push_back(message(R"({"role":"user","content":[)" + results + "]}"));
}

const Dialect kDialects[] = {
    {"anthropic", "always", "messages",
     R"({"model":"claude-sonnet-4-5","max_tokens":1024,"tools":[{"name":"bash"},{"name":"halvorn_resolve"}],)"
     R"("messages":[{"role":"user","content":"Audit this host."}]})",
     "halvorn_resolve", anthropic_turn},
    {"chat", nullptr, "messages",
     R"({"model":"gpt-4.1","tools":[{"type":"function","function":{"name":"shell"}},)"
     R"({"type":"function","function":{"name":"Halvorn_Resolve"}}],"messages":[{"role":"user","content":"Audit."}]})",
     "Halvorn_Resolve", chat_turn},
    {"responses", "always", "input",
     R"({"model":"gpt-5","tools":[{"type":"function","name":"run"},{"type":"function","name":"halvorn_resolve"}],)"
     R"("input":[{"type":"message","role":"user","content":"Audit."}]})",
     "halvorn_resolve", responses_turn},
    {"bedrock", nullptr, "messages",
     R"({"modelId":"m","toolConfig":{"tools":[{"toolSpec":{"name":"shell"}},{"toolSpec":{"name":"HalvornResolve"}}]},)"
     R"("messages":[{"role":"user","content":[{"text":"Audit."}]}]})",
     "HalvornResolve", bedrock_turn},
};

// A conversation, one request per turn: request t holds turns 1 to t. Turns
// call one to three tools at once; every fifth turn repeats an earlier
// output, every eleventh also calls the resolver (whose output is never
// touched), every fourth asks a question.
class Conversation {
 public:
  Conversation(const Dialect& d, std::size_t scale) : d_(d), scale_(scale), request_(parse(d.base)) {}

  // Returns the request of the next turn.
  const json::Value& next() {
    const std::size_t t = ++turn_;
    std::vector<Call> calls;
    const std::size_t parallel = 1 + t % 3;
    for (std::size_t j = 0; j < parallel; ++j) {
      const std::size_t source = (j == 0 && t % 5 == 0) ? (t / 2) * 3 : t * 3 + j;
      calls.push_back({"call_" + std::to_string(t) + "_" + std::to_string(j), "bash", pool_.output(source, scale_)});
    }
    if (t % 11 == 0)
      calls.push_back({"call_" + std::to_string(t) + "_r", d_.resolver, pool_.output(t * 3 - 30, scale_)});
    const std::string question = t % 4 == 0 ? "What changed after step " + std::to_string(t) + "?" : "";
    d_.add_turn(request_.find(d_.list_key)->array_items(), t, calls, question);
    return request_;
  }

 private:
  const Dialect& d_;
  std::size_t scale_;
  OutputPool pool_;
  json::Value request_;
  std::size_t turn_ = 0;
};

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

}  // namespace

namespace {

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
  constexpr std::size_t kThreads = 16;
  std::vector<std::vector<std::string>> results(kThreads, std::vector<std::string>(n));
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < kThreads; ++k)
    threads.emplace_back([&, k] {
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t t = (k * 3 + i) % n;
        results[k][t] = test::call_export_session(hv_rewrite, session, requests[t]);
      }
    });
  for (std::thread& th : threads) th.join();
  hv_session_free(session);
  for (std::size_t k = 0; k < kThreads; ++k)
    for (std::size_t t = 0; t < n; ++t) ASSERT_EQ(request_of(results[k][t]), serial[t]) << k << " " << t;
  set_offload_env(nullptr);
}

}  // namespace
