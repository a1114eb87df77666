// Helpers of the request rewrite's end-to-end tests: the tool outputs of
// tests/data, the engine as the rewrite call builds it, and conversations of
// each dialect built turn by turn from those outputs.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ffi/compress.h"
#include "json/writer.h"
#include "rewrite/proxy.h"
#include "support/support.h"

namespace hv::test {

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::string tool_output(const std::string& name) {
  return read_file(std::string(HV_SOURCE_DIR) + "/tests/data/tool_outputs/" + name);
}

// Sets HV_OFFLOAD_MODE, which the engine reads when it is built; nullptr
// unsets it.
inline void set_offload_env(const char* value) {
  if (value)
    ::setenv("HV_OFFLOAD_MODE", value, 1);
  else
    ::unsetenv("HV_OFFLOAD_MODE");
}

// An engine as the rewrite call builds it: cl100k tokens, the session's
// shared store.
inline Optimizer engine_for(const StoreHandle& store) {
  Optimizer engine = ffi::optimizer();
  engine.with_shared_store(store);
  return engine;
}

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

inline json::Value message(const std::string& text) { return parse(text); }

inline void anthropic_turn(json::Array& list, std::size_t turn, const std::vector<Call>& calls, const std::string& question) {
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

inline void chat_turn(json::Array& list, std::size_t turn, const std::vector<Call>& calls, const std::string& question) {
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

inline void responses_turn(json::Array& list, std::size_t turn, const std::vector<Call>& calls, const std::string& question) {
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

inline void bedrock_turn(json::Array& list, std::size_t turn, const std::vector<Call>& calls, const std::string& question) {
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

inline const Dialect kDialects[] = {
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

}  // namespace hv::test
