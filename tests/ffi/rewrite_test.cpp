// hv_rewrite through the exports: tool results shaped as the providers' SDKs
// send them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "json/writer.h"
#include "support/support.h"

using namespace hv;

namespace {

namespace stdfs = std::filesystem;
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

hv_session* new_session(const std::string& config) {
  return hv_session_new(reinterpret_cast<const std::uint8_t*>(config.data()), config.size());
}

json::Value rewrite(hv_session* session, const json::Value& request) {
  return parse(test::call_export_session(hv_rewrite, session, json::to_string(request)));
}

json::Value compress(const std::string& text) {
  return parse(test::call_export(hv_compress, "{\"block\":" + json::quote(text) + "}"));
}

bool verifies(std::string_view wire, std::string_view hash) {
  return test::call_export(hv_verify, "{\"wire\":" + json::quote(wire) + ",\"hash\":" + json::quote(hash) + "}") ==
         R"({"ok":true})";
}

std::uint64_t number(const json::Value& v, std::string_view key) {
  return std::stoull(std::string(v.find(key)->text()));
}

// ---- one tool result per turn, wrapped as each SDK sends it ----

struct Sdk {
  const char* name;
  const char* base;      // the request before any turn
  const char* list_key;  // "messages" or "input"
  // Appends one turn: the call `id` and its result `output` as one text part.
  void (*add_turn)(json::Array& list, const std::string& id, const std::string& output);
  // The content of the result of call `id`.
  const json::Value* (*content_of)(const json::Value& request, const std::string& id);
};

void anthropic_turn(json::Array& list, const std::string& id, const std::string& output) {
  list.push_back(parse(R"({"role":"assistant","content":[{"type":"tool_use","id":)" + json::quote(id) +
                       R"(,"name":"bash","input":{"command":"run"}}]})"));
  list.push_back(parse(R"({"role":"user","content":[{"type":"tool_result","tool_use_id":)" + json::quote(id) +
                       R"(,"content":[{"type":"text","text":)" + json::quote(output) + "}]}]}"));
}

const json::Value* anthropic_content(const json::Value& request, const std::string& id) {
  for (const json::Value& m : request.find("messages")->array_items())
    if (const json::Value* parts = m.find("content"); parts && parts->is_array())
      for (const json::Value& p : parts->array_items())
        if (const json::Value* use = p.find("tool_use_id"); use && use->text() == id) return p.find("content");
  return nullptr;
}

void chat_turn(json::Array& list, const std::string& id, const std::string& output) {
  list.push_back(parse(R"({"role":"assistant","content":null,"tool_calls":[{"id":)" + json::quote(id) +
                       R"(,"type":"function","function":{"name":"shell","arguments":"{}"}}]})"));
  list.push_back(parse(R"({"role":"tool","tool_call_id":)" + json::quote(id) +
                       R"(,"content":[{"type":"text","text":)" + json::quote(output) + "}]}"));
}

const json::Value* chat_content(const json::Value& request, const std::string& id) {
  for (const json::Value& m : request.find("messages")->array_items())
    if (const json::Value* call = m.find("tool_call_id"); call && call->text() == id) return m.find("content");
  return nullptr;
}

void responses_turn(json::Array& list, const std::string& id, const std::string& output) {
  list.push_back(parse(R"({"type":"function_call","call_id":)" + json::quote(id) +
                       R"(,"name":"run","arguments":"{}"})"));
  list.push_back(parse(R"({"type":"function_call_output","call_id":)" + json::quote(id) +
                       R"(,"output":[{"type":"input_text","text":)" + json::quote(output) + "}]}"));
}

const json::Value* responses_content(const json::Value& request, const std::string& id) {
  for (const json::Value& item : request.find("input")->array_items())
    if (const json::Value* call = item.find("call_id");
        call && call->text() == id && item.find("type")->text() == "function_call_output")
      return item.find("output");
  return nullptr;
}

const Sdk kSdks[] = {
    {"anthropic",
     R"({"model":"claude-sonnet-4-5","max_tokens":1024,"tools":[{"name":"bash","input_schema":{"type":"object"}}],)"
     R"("messages":[{"role":"user","content":"What is installed here?"}]})",
     "messages", anthropic_turn, anthropic_content},
    {"chat",
     R"({"model":"gpt-4.1","tools":[{"type":"function","function":{"name":"shell"}}],)"
     R"("messages":[{"role":"user","content":"What is installed here?"}]})",
     "messages", chat_turn, chat_content},
    {"responses",
     R"({"model":"gpt-5","tools":[{"type":"function","name":"run"}],)"
     R"("input":[{"type":"message","role":"user","content":[{"type":"input_text","text":"What is installed?"}]}]})",
     "input", responses_turn, responses_content},
};

// A tool result of one text part is encoded as its text: the replacement is
// hv_compress's wire for that text and verifies against the text's
// certificate, the statistics and the event line count the text, and the
// next request of the conversation, which carries the part as the SDK sent
// it, gets the same replacement byte for byte.
TEST(RewriteTextParts, OneTextPartIsEncodedAsItsText) {
  const std::string outputs[] = {tool_output("packages.json"), tool_output("find_usr_include.txt")};
  const json::Value expected[] = {compress(outputs[0]), compress(outputs[1])};
  for (const json::Value& e : expected) ASSERT_EQ(e.find("kind")->text(), "compressed");

  for (const Sdk& sdk : kSdks) {
    SCOPED_TRACE(sdk.name);
    const std::string home = test::scratch_dir();
    hv_session* session = new_session("{\"home\":" + json::quote(home) + "}");
    json::Value request = parse(sdk.base);
    std::vector<std::string> replacements;
    std::string prev_list;
    for (std::size_t t = 0; t < 2; ++t) {
      const std::string id = "call_" + std::to_string(t);
      sdk.add_turn(request.find(sdk.list_key)->array_items(), id, outputs[t]);
      const json::Value result = rewrite(session, request);
      const json::Value& out = *result.find("request");

      const json::Value* content = sdk.content_of(out, id);
      ASSERT_TRUE(content && content->is_string());
      EXPECT_EQ(content->text(), expected[t].find("wire")->text());
      EXPECT_TRUE(verifies(content->text(), expected[t].find("certificate")->find("hash")->text()));
      replacements.emplace_back(content->text());
      for (std::size_t k = 0; k < t; ++k) EXPECT_EQ(sdk.content_of(out, "call_" + std::to_string(k))->text(),
                                                    replacements[k]);

      // Earlier messages stay byte for byte: the previous list without its
      // closing bracket is a prefix of this one.
      const std::string list = json::to_string(*out.find(sdk.list_key));
      if (!prev_list.empty()) {
        EXPECT_EQ(list.substr(0, prev_list.size() - 1), prev_list.substr(0, prev_list.size() - 1));
      }
      prev_list = list;

      const json::Value& stats = *result.find("stats");
      EXPECT_EQ(number(stats, "blocks_rewritten"), t + 1);
      EXPECT_EQ(number(stats, "blocks_first_seen"), 1u);
      EXPECT_EQ(number(stats, "input_tokens"), number(expected[t], "input_tokens"));
      EXPECT_EQ(number(stats, "output_tokens"), number(expected[t], "output_tokens"));
      EXPECT_EQ(stats.find("transforms")->array_items().back().text(), expected[t].find("transform")->text());
    }
    // The same request again: the same rewrite, nothing first seen.
    const json::Value again = rewrite(session, request);
    EXPECT_EQ(number(*again.find("stats"), "blocks_first_seen"), 0u);
    for (std::size_t k = 0; k < 2; ++k)
      EXPECT_EQ(sdk.content_of(*again.find("request"), "call_" + std::to_string(k))->text(), replacements[k]);
    hv_session_free(session);

    // One event per output, with the text's certificate and token counts.
    std::istringstream log(read_file(home + "/.halvorn/events/events.jsonl"));
    std::vector<json::Value> events;
    for (std::string line; std::getline(log, line);) events.push_back(parse(line));
    ASSERT_EQ(events.size(), 2u);
    for (std::size_t t = 0; t < 2; ++t) {
      EXPECT_EQ(events[t].find("cert")->text(), expected[t].find("certificate")->find("hash")->text());
      EXPECT_EQ(number(events[t], "input_tokens"), number(expected[t], "input_tokens"));
      EXPECT_EQ(number(events[t], "output_tokens"), number(expected[t], "output_tokens"));
      EXPECT_EQ(events[t].find("transform")->text(), expected[t].find("transform")->text());
    }
    stdfs::remove_all(home);
  }
}

}  // namespace
