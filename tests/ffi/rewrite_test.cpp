// hv_rewrite through the exports: tool results shaped as the providers' SDKs
// send them, sessions over an offload directory, and many threads on one
// such session.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/certificate.h"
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

std::string read_file_if_any(const std::string& path) {
  if (!stdfs::exists(path)) return "";
  return read_file(path);
}

std::string tool_output(const std::string& name) {
  return read_file(std::string(HV_SOURCE_DIR) + "/tests/data/tool_outputs/" + name);
}

// HV_OFFLOAD_MODE for the duration of one test. The variable is read by every
// hv_rewrite of the process, so only a test that runs alone in its process
// may set it (ctest runs each test of this binary in its own process, gtest
// runs the tests of one process one after another).
class OffloadMode {
 public:
  explicit OffloadMode(const char* mode) {
    if (const char* old = ::getenv("HV_OFFLOAD_MODE")) old_ = old;
    ::setenv("HV_OFFLOAD_MODE", mode, 1);
  }
  ~OffloadMode() {
    if (old_)
      ::setenv("HV_OFFLOAD_MODE", old_->c_str(), 1);
    else
      ::unsetenv("HV_OFFLOAD_MODE");
  }
  OffloadMode(const OffloadMode&) = delete;
  OffloadMode& operator=(const OffloadMode&) = delete;

 private:
  std::optional<std::string> old_;
};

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

// The marker id that a stub carries, or the empty text.
std::string marker_id(std::string_view stub) {
  const std::size_t at = stub.find("<<hvload:");
  if (at == std::string_view::npos || stub.size() < at + 9 + 16) return "";
  return std::string(stub.substr(at + 9, 16));
}

// Blob files of an offload directory: file name to content.
std::map<std::string, std::string> blobs_in(const std::string& dir) {
  std::map<std::string, std::string> blobs;
  for (const auto& e : stdfs::directory_iterator(dir)) blobs[e.path().filename().string()] = read_file(e.path());
  return blobs;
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

// ---- sessions over an offload directory ----

// An Anthropic request whose tool results are the given outputs (the odd
// ones wrapped in one text part), with a resolver tool and one call to it.
json::Value anthropic_request(const std::vector<std::string>& outputs) {
  std::string uses, results;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const std::string id = json::quote("t" + std::to_string(i));
    const std::string content = i % 2 ? "[{\"type\":\"text\",\"text\":" + json::quote(outputs[i]) + "}]"
                                      : json::quote(outputs[i]);
    uses += R"({"type":"tool_use","id":)" + id + R"(,"name":"bash","input":{}},)";
    results += R"({"type":"tool_result","tool_use_id":)" + id + R"(,"content":)" + content + "},";
  }
  return parse(R"({"model":"claude-sonnet-4-5","max_tokens":1024,"tools":[{"name":"bash"},{"name":"halvorn_resolve"}],)"
               R"("messages":[{"role":"user","content":"Audit this host."},{"role":"assistant","content":[)" +
               uses + R"({"type":"tool_use","id":"r","name":"halvorn_resolve","input":{}}]},)"
               R"({"role":"user","content":[)" +
               results + R"({"type":"tool_result","tool_use_id":"r","content":"resolved text"}]}]})");
}

// With "offload_dir" the directory and its parents exist once the session
// is made. Offloading "always", each JSON output that yields a content
// table is offloaded: its stub's marker names a blob file that holds exactly
// the output, and the stub verifies against the output's certificate; every
// blob of the directory is such an output under its own marker id. Logs,
// listings and a JSON object stay as they were: the prompt-cache guard
// offloads no text that lacks a content table.
TEST(RewriteOffloadDir, BlobsHoldTheOutputsTheirStubsName) {
  const OffloadMode mode("always");
  const std::string root = test::scratch_dir();
  const std::string dir = root + "/a/b/blobs";
  hv_session* session = new_session("{\"offload_dir\":" + json::quote(dir) + "}");
  EXPECT_TRUE(stdfs::is_directory(dir));

  const std::string nested = std::string(HV_SOURCE_DIR) + "/tests/data/nested/";
  const std::vector<std::string> tables = {tool_output("packages.json"), tool_output("ip_addr.json"),
                                           read_file(nested + "ip_link_stats.json")};
  const std::vector<std::string> others = {tool_output("ls_la.txt"), tool_output("ps.txt"), tool_output("dpkg_l.txt"),
                                           tool_output("etc_services.txt"), read_file(nested + "findmnt.json")};
  // Strings and one-part wrappers alike (every odd output is wrapped).
  const std::vector<std::string> outputs = {tables[0], others[0], others[1], tables[1],
                                            tables[2], others[2], others[3], others[4]};
  const json::Value result = rewrite(session, anthropic_request(outputs));
  hv_session_free(session);

  const json::Array& results =
      result.find("request")->find("messages")->array_items().back().find("content")->array_items();
  ASSERT_EQ(results.size(), outputs.size() + 1);
  EXPECT_EQ(results.back().find("content")->text(), "resolved text");
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    SCOPED_TRACE(i);
    const json::Value& content = *results[i].find("content");
    if (std::find(tables.begin(), tables.end(), outputs[i]) == tables.end()) {
      // Kept as sent: a string stays that string, a wrapper stays the array.
      EXPECT_EQ(content.is_string() ? std::string(content.text()) : content.array_items()[0].find("text")->text(),
                outputs[i]);
      continue;
    }
    ASSERT_TRUE(content.is_string());
    const std::string cert = certificate::certify(outputs[i]);
    const std::string id = marker_id(content.text());
    EXPECT_EQ(id, cert.substr(0, 16));
    EXPECT_EQ(read_file(dir + "/" + id + ".blob"), outputs[i]);
    EXPECT_TRUE(verifies(content.text(), cert));
  }
  const json::Value& stats = *result.find("stats");
  EXPECT_EQ(json::to_string(*stats.find("transforms")), R"(["offload","offload","offload"])");
  EXPECT_EQ(number(stats, "blocks_kept"), others.size());

  for (const auto& [name, content] : blobs_in(dir)) {
    SCOPED_TRACE(name);
    EXPECT_NE(std::find(outputs.begin(), outputs.end(), content), outputs.end());
    EXPECT_EQ(name, certificate::certify(content).substr(0, 16) + ".blob");
  }
  stdfs::remove_all(root);
}

// ---- what offloading and the statistics leave out ----

// With the prompt-cache guard on, an output that "always" offloads but that
// yields no content table is kept whole, while automatic mode ships its
// lossless encoding: "always" can save less. Measured on a conversation of
// the twelve JSON outputs of tests/data/nested, one per turn, each tool
// result one text part, on a directory session with a resolver tool.
TEST(RewriteOffloadModes, AlwaysCanSaveLessThanAutomatic) {
  std::vector<std::string> outputs;
  std::vector<stdfs::path> files;
  for (const auto& e : stdfs::directory_iterator(std::string(HV_SOURCE_DIR) + "/tests/data/nested"))
    files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::uint64_t total = 0;
  for (const stdfs::path& f : files) {
    outputs.push_back(read_file(f));
    total += number(compress(outputs.back()), "input_tokens");
  }
  ASSERT_EQ(outputs.size(), 12u);

  auto saved_in = [&](const char* mode_name) {
    const OffloadMode mode(mode_name);
    const std::string root = test::scratch_dir();
    hv_session* session = new_session("{\"offload_dir\":" + json::quote(root + "/blobs") + "}");
    json::Value request = parse(
        R"({"model":"claude-sonnet-4-5","tools":[{"name":"bash"},{"name":"halvorn_resolve"}],)"
        R"("messages":[{"role":"user","content":"Audit this host."}]})");
    std::uint64_t saved = 0;
    for (std::size_t t = 0; t < outputs.size(); ++t) {
      anthropic_turn(request.find("messages")->array_items(), "t" + std::to_string(t), outputs[t]);
      saved += number(*rewrite(session, request).find("stats"), "tokens_saved");
    }
    hv_session_free(session);
    stdfs::remove_all(root);
    return saved;
  };
  const std::uint64_t automatic = saved_in("auto");
  const std::uint64_t always = saved_in("always");
  std::printf("tool-output tokens %llu; saved: automatic %llu (%.1f%%), always %llu (%.1f%%)\n",
              static_cast<unsigned long long>(total), static_cast<unsigned long long>(automatic),
              100.0 * static_cast<double>(automatic) / static_cast<double>(total),
              static_cast<unsigned long long>(always), 100.0 * static_cast<double>(always) / static_cast<double>(total));
  EXPECT_GT(always, 0u);
  EXPECT_LT(always, automatic);
}

// The statistics and the event log count rewritten outputs, and outputs kept
// for a reason (in "blocks_kept" only); an output that no encoding helps and
// that nothing else keeps is in none of the counts and logs nothing.
TEST(RewriteStats, OutputsThatNoEncodingHelpsAreInNoCount) {
  const std::string listing = tool_output("ls_la.txt");
  const json::Value alone = compress(listing);
  ASSERT_NE(alone.find("kind")->text(), "compressed");
  const std::string request = R"({"model":"claude-sonnet-4-5","tools":[{"name":"bash"}%s],)"
                              R"("messages":[{"role":"user","content":[{"type":"tool_result","tool_use_id":"a",)"
                              R"("content":)" + json::quote(listing) + "}]}]}";
  const struct {
    const char* name;
    const char* config;    // a session without offload directory, or with one
    const char* resolver;  // a resolver tool in the request, or none
    const char* stats;
    std::size_t events;
  } cases[] = {
      {"no encoding helps, nothing keeps it", "{}", "",
       R"({"blocks_rewritten":0,"blocks_first_seen":0,"blocks_kept":0,"input_tokens":0,"output_tokens":0,)"
       R"("tokens_saved":0,"transforms":[]})",
       0},
      {"the cache guard keeps it from an offload", "dir", R"(,{"name":"halvorn_resolve"})",
       R"({"blocks_rewritten":0,"blocks_first_seen":0,"blocks_kept":1,"input_tokens":0,"output_tokens":0,)"
       R"("tokens_saved":0,"transforms":[]})",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = test::scratch_dir();
    const std::string config = std::string(c.config) == "dir"
                                   ? "{\"home\":" + json::quote(dir) + ",\"offload_dir\":" + json::quote(dir + "/blobs") + "}"
                                   : "{\"home\":" + json::quote(dir) + "}";
    hv_session* session = new_session(config);
    std::string text = request;
    text.replace(text.find("%s"), 2, c.resolver);
    const json::Value result = rewrite(session, parse(text));
    hv_session_free(session);
    EXPECT_EQ(json::to_string(*result.find("stats")), c.stats);
    std::istringstream log(read_file_if_any(dir + "/.halvorn/events/events.jsonl"));
    std::size_t events = 0;
    for (std::string line; std::getline(log, line);) ++events;
    EXPECT_EQ(events, c.events);
    stdfs::remove_all(dir);
  }
}

// A directory that cannot be made is no error: the session offloads nothing
// and ships what automatic mode would have kept inline.
TEST(RewriteOffloadDir, DirectoryThatCannotBeMadeOffloadsNothing) {
  const OffloadMode mode("always");
  hv_session* session = new_session(R"({"offload_dir":"/proc/no/such/blobs"})");
  EXPECT_FALSE(stdfs::exists("/proc/no/such/blobs"));
  const json::Value result = rewrite(session, anthropic_request({tool_output("packages.json")}));
  hv_session_free(session);
  const json::Value& content =
      *result.find("request")->find("messages")->array_items().back().find("content")->array_items()[0].find("content");
  EXPECT_EQ(content.text(), compress(tool_output("packages.json")).find("wire")->text());
  EXPECT_EQ(json::to_string(*result.find("stats")->find("transforms")), R"(["nested"])");
}

// ---- many threads on one directory session ----

// The requests of one Anthropic conversation, one per turn, whose outputs
// are windows of real records and lines: record windows yield content tables
// and are offloaded in "always" mode, some outputs recur, some come wrapped in
// one text part.
std::vector<std::string> conversation(std::size_t turns) {
  std::vector<std::string> records, lines;
  {
    std::istringstream in(tool_output("packages.json"));
    for (std::string line; std::getline(in, line);)
      if (line.size() > 2) records.push_back(line.back() == ',' ? line.substr(0, line.size() - 1) : line);
    std::istringstream text(tool_output("ls_la.txt"));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
  }
  auto output = [&](std::size_t i) {
    std::string s;
    if (i % 3 == 2) {
      for (std::size_t k = 0; k < 10 + i % 20; ++k) s += lines[(i * 7 + k) % lines.size()] + "\n";
      return s;
    }
    const std::size_t rows = 12 + i % 30;
    for (std::size_t k = 0; k < rows; ++k) s += (k ? ",\n" : "[\n") + records[(i * 29 + k) % records.size()];
    return s + "\n]";
  };
  json::Value request = parse(
      R"({"model":"claude-sonnet-4-5","tools":[{"name":"bash"},{"name":"halvorn_resolve"}],)"
      R"("messages":[{"role":"user","content":"Audit this host."}]})");
  json::Array& list = request.find("messages")->array_items();
  std::vector<std::string> requests;
  for (std::size_t t = 0; t < turns; ++t) {
    std::string uses, results;
    for (std::size_t j = 0; j < 1 + t % 2; ++j) {
      const std::string id = json::quote("c" + std::to_string(t) + "_" + std::to_string(j));
      const std::string text = output(t % 5 == 4 && j == 0 ? t / 2 : t * 2 + j);
      const std::string content = (t + j) % 3 == 0 ? "[{\"type\":\"text\",\"text\":" + json::quote(text) + "}]"
                                                    : json::quote(text);
      uses += std::string(uses.empty() ? "" : ",") + R"({"type":"tool_use","id":)" + id +
              R"(,"name":"bash","input":{}})";
      results += std::string(results.empty() ? "" : ",") + R"({"type":"tool_result","tool_use_id":)" + id +
                 R"(,"content":)" + content + "}";
    }
    list.push_back(parse(R"({"role":"assistant","content":[)" + uses + "]}"));
    list.push_back(parse(R"({"role":"user","content":[)" + results + "]}"));
    requests.push_back(json::to_string(request));
  }
  return requests;
}

// Sixteen threads call hv_rewrite on one session over an offload directory,
// each starting at another turn, so that several meet each new output at
// about the same time: every result equals that of one thread on a fresh
// session, and the directory ends with the same blobs.
TEST(RewriteConcurrency, SixteenThreadsOneDirectorySessionThroughTheExports) {
  const OffloadMode mode("always");
  const std::vector<std::string> requests = conversation(24);
  const std::size_t n = requests.size();
  auto request_of = [](const std::string& result) { return json::to_string(*parse(result).find("request")); };
  const std::string root = test::scratch_dir();
  auto config = [&](const char* name) { return "{\"offload_dir\":" + json::quote(root + "/" + name) + "}"; };

  std::vector<std::string> serial(n);
  std::size_t offloads = 0;
  {
    hv_session* session = new_session(config("serial"));
    for (std::size_t t = 0; t < n; ++t) {
      const std::string result = test::call_export_session(hv_rewrite, session, requests[t]);
      serial[t] = request_of(result);
      const json::Value parsed = parse(result);
      for (const json::Value& tr : parsed.find("stats")->find("transforms")->array_items())
        offloads += tr.text() == "offload";
    }
    hv_session_free(session);
  }
  EXPECT_GT(offloads, 20u);

  hv_session* session = new_session(config("threads"));
  const std::vector<std::vector<std::string>> results = test::rewrite_on_sixteen_threads(session, requests);
  hv_session_free(session);

  for (std::size_t k = 0; k < results.size(); ++k)
    for (std::size_t t = 0; t < n; ++t) ASSERT_EQ(request_of(results[k][t]), serial[t]) << k << " " << t;
  const auto blobs = blobs_in(root + "/threads");
  EXPECT_EQ(blobs, blobs_in(root + "/serial"));
  for (const auto& [name, content] : blobs) EXPECT_EQ(name, certificate::certify(content).substr(0, 16) + ".blob");
  stdfs::remove_all(root);
}

}  // namespace
