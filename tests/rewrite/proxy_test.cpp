/*
 * Exercises the proxy's rewrite of tool outputs at two levels: proxy::detail::rewrite_output,
 * called directly with a Context that bundles the engine, resolver facts, a FreezeState and a
 * stats vector, and proxy::rewrite on whole Anthropic-style requests. A table of rows drives
 * check_row, which calls rewrite_output twice on one FreezeState and checks the returned text, the
 * decision frozen in the state, what reached the store and the BlockStat reported. StubStore
 * stands in for the engine's store where a row needs offloads that cost too much or are not
 * covered. Other tests pin reason codes, the resolver note, HV_OFFLOAD_MODE parsing and content
 * key collisions, setting the environment variable per case and unsetting it at the end.
 */
#include "rewrite/proxy.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/certificate.h"
#include "engine/proof.h"
#include "ffi/compress.h"
#include "json/writer.h"
#include "offload/marker.h"
#include "support/support.h"

using namespace hv;

namespace {

using test::parse;

// Reads the whole file as raw bytes; a missing file fails the test but still yields an empty
// string.
std::string tool_output(const std::string& name) {
  std::ifstream in(std::string(HV_SOURCE_DIR) + "/tests/data/tool_outputs/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A store that takes every text at or above the floor with a stub of a fixed
// length, and may refuse to cover what it took.
class StubStore final : public OffloadStore {
 public:
  StubStore(std::size_t stub_len, bool covers) : stub_len_(stub_len), covers_(covers) {}
  // Offers an offload for any text of at least offload_floor bytes, always with the same marker,
  // and the stub is stub_len_ bytes in all: stub_len_ - marker.size() - 1 letters s, a newline,
  // then the marker. With stub_len_ 100 and a marker of m bytes: (100 - m - 1) + 1 + m = 100.
  std::optional<Offloaded> prospective(const offload::Block& block) const override {
    if (block.text().size() < offload_floor) return std::nullopt;
    const std::string marker = offload::marker_for("0123456789abcdef");
    return Offloaded{std::string(stub_len_ - marker.size() - 1, 's') + "\n" + marker, marker};
  }
  // Accepts every text and only counts the calls; puts is mutable because the interface methods
  // are const.
  bool put(const offload::Block&, std::string_view) const override {
    ++puts;
    return true;
  }
  std::optional<std::string> resolve(std::string_view) const override { return std::nullopt; }
  // Answers every coverage question with the fixed covers_, which is how the detector row is made
  // to keep its output.
  bool covers(std::string_view, std::string_view) const override { return covers_; }
  std::optional<StubLength> prospective_stub_len(std::string_view) const override { return std::nullopt; }

  mutable int puts = 0;

 private:
  std::size_t stub_len_;
  bool covers_;
};

// The marker an offload of the text would have.
std::string marker_of(std::string_view text) {
  // Rebuilds the marker an offload of the text would carry: the hash of its canonical form cut to
  // marker_id_len characters, so the engine's own store can be asked for it.
  return offload::marker_for(offload::hash(offload::canonical_of(text)).substr(0, offload::marker_id_len));
}

// A JSON array of records that yields a content table.
std::string records(std::size_t n) {
  // Each record gets host web-(i*7 mod 13) and state stopped when i is a multiple of 3, running
  // otherwise: i=0 gives web-0 stopped, i=1 web-7 running, i=2 web-1 running, i=3 web-8 stopped.
  std::string s = "[";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) s += ",";
    s += R"({"id":)" + std::to_string(i) + R"(,"host":"web-)" + std::to_string(i * 7 % 13) + R"(","state":")" +
         (i % 3 ? "running" : "stopped") + R"("})";
  }
  return s + "]";
}

// Builds a decision marked as rewritten, with the placeholder certificate c and fixed counts;
// is_inline picks the transform name columnar, otherwise offload. Used to plant prior or colliding
// decisions in a FreezeState.
Frozen frozen_rewrite(std::string replacement, bool is_inline) {
  Frozen f;
  f.replacement = std::move(replacement);
  f.transform = is_inline ? "columnar" : "offload";
  f.cert = "c";
  f.input_tokens = 100;
  f.output_tokens = 10;
  f.saving_usd = 0.5;
  f.atoms = 7;
  f.rewritten = true;
  f.is_inline = is_inline;
  return f;
}

constexpr std::string_view kResolver = "Halvorn_Resolve";

// What the FreezeState must hold for the row's key after the first call: no new entry, a kept
// decision, an inline rewrite, or an offload rewrite.
enum class Stored { nothing, kept, compressed, offload };

// One call of the rewrite closure on a fresh freeze state, then a second call
// with the same output on the same state.
struct Row {
  const char* name;
  std::string text;
  OffloadMode mode;
  StoreHandle store;  // null: the engine's own store
  // The FreezeState's cache guard; check_row fixes its minimum age at 4.
  bool guard;
  // Age handed to rewrite_output; check_row treats ages below 4 as young when it predicts replays.
  std::uint32_t age;
  bool resolver_present;
  std::optional<Frozen> prior;  // a decision frozen before the call
  bool returns;                 // a replacement comes back
  Stored stored;
  std::string reported;  // "", "rewritten" or a reason code
};

void check_row(const Row& r) {
  SCOPED_TRACE(r.name);
  Optimizer engine = Optimizer::make_default();
  if (r.store) engine.with_shared_store(r.store);
  engine.set_offload_mode(r.mode);
  // Minimum age 4 matches the threshold check_row uses below to predict replays.
  FreezeState state(4, r.guard);
  const ContentKey key = content_key(r.text);
  if (r.prior) state.store(key, *r.prior);
  // The pointer before the call; equality with the pointer after means the call stored nothing.
  const std::shared_ptr<const Frozen> before = state.find(key);

  std::vector<BlockStat> stats;
  // The second Context field is left empty; kResolver is the name any resolver note must carry.
  const proxy::detail::Context ctx{engine, std::nullopt, r.resolver_present, kResolver, state, stats};
  const std::optional<std::string> out = proxy::detail::rewrite_output(ctx, r.text, r.age);

  EXPECT_EQ(out.has_value(), r.returns);
  // The engine's own store receives a text only when the output ships it
  // as an offload.
  if (!r.store) {
    // Only checked with the engine's own store, since that is where marker_of is looked up and a
    // StubStore resolves nothing.
    EXPECT_EQ(engine.store()->resolve(marker_of(r.text)).has_value(), r.stored == Stored::offload);
  }
  const std::shared_ptr<const Frozen> after = state.find(key);
  switch (r.stored) {
    case Stored::nothing:
      EXPECT_EQ(after, before);
      break;
    case Stored::kept:
      // A kept decision replaces the prior pointer with a fresh entry whose fields are all empty
      // or zero.
      ASSERT_NE(after, before);
      EXPECT_FALSE(after->rewritten);
      EXPECT_TRUE(after->replacement.empty() && after->transform.empty() && after->cert.empty());
      EXPECT_EQ(after->input_tokens + after->output_tokens + after->atoms, 0u);
      break;
    case Stored::compressed:
    case Stored::offload: {
      // A rewrite's frozen entry must mirror the returned text and the proof of the input: same
      // certificate and atom count, token counts from engine.count on input and output, a positive
      // saving, and inline only when compressed.
      ASSERT_NE(after, before);
      ASSERT_TRUE(out);
      const optimize::Proof proof = optimize::proof(r.text);
      EXPECT_TRUE(after->rewritten);
      EXPECT_EQ(after->replacement, *out);
      EXPECT_EQ(after->cert, proof.certificate);
      EXPECT_EQ(after->atoms, proof.atoms);
      EXPECT_EQ(after->input_tokens, engine.count(r.text));
      EXPECT_EQ(after->output_tokens, engine.count(*out));
      EXPECT_GT(after->saving_usd, 0.0);
      EXPECT_EQ(after->is_inline, r.stored == Stored::compressed);
      // An offload ends with the note naming the resolver and carries a marker id, while an inline
      // rewrite must itself verify against the input's certificate.
      if (r.stored == Stored::offload) {
        EXPECT_EQ(after->transform, "offload");
        EXPECT_TRUE(out->ends_with(proxy::resolver_note(kResolver)));
        EXPECT_TRUE(offload::embedded_marker_id(*out));
      } else {
        EXPECT_TRUE(certificate::verify(*out, proof.certificate));
      }
      break;
    }
  }
  // A prior decision that returns anything returns exactly its frozen replacement; the output is
  // not decided anew.
  if (r.prior && r.returns) {
    EXPECT_EQ(*out, r.prior->replacement);
  }

  if (r.reported.empty()) {
    EXPECT_TRUE(stats.empty());
  } else {
    // A reported output yields exactly one first-seen stat keyed by the hex of its content key.
    ASSERT_EQ(stats.size(), 1u);
    const BlockStat& s = stats[0];
    EXPECT_EQ(s.key, key.hex());
    EXPECT_TRUE(s.first_seen);
    if (r.reported == "rewritten") {
      EXPECT_EQ(s.kept_reason, "");
      EXPECT_EQ(s.transform, after->transform);
      EXPECT_EQ(s.cert, after->cert);
      EXPECT_EQ(s.output_tokens, after->output_tokens);
      EXPECT_EQ(s.is_inline, after->is_inline);
    } else {
      // A kept output is reported as transform kept with no certificate, output tokens equal to
      // input tokens, the input's atom count, zero saving and inline.
      EXPECT_EQ(s.kept_reason, r.reported);
      EXPECT_EQ(s.transform, "kept");
      EXPECT_EQ(s.cert, "");
      EXPECT_EQ(s.input_tokens, engine.count(r.text));
      EXPECT_EQ(s.output_tokens, s.input_tokens);
      EXPECT_EQ(s.atoms, optimize::proof(r.text).atoms);
      EXPECT_EQ(s.saving_usd, 0.0);
      EXPECT_TRUE(s.is_inline);
    }
  }

  // The same output again: a frozen decision replays (first seen no more),
  // a kept one is neither touched nor reported, and an unfrozen one is
  // decided again.
  stats.clear();
  const std::optional<std::string> again = proxy::detail::rewrite_output(ctx, r.text, r.age);
  // A frozen rewrite replays unless it is an offload seen young (age below 4) with the guard off.
  // Row young and offloaded: age 3, guard off, not inline, so no replay and the second call again
  // returns nothing; row young and inline: age 0 but inline, so it replays.
  const bool replays = after && after->rewritten && !(r.age < 4 && !r.guard && !after->is_inline);
  if (replays) {
    EXPECT_EQ(again, after->replacement);
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_FALSE(stats[0].first_seen);
    EXPECT_EQ(stats[0].kept_reason, "");
  } else {
    EXPECT_EQ(again, out);
    // Without replay the answer repeats; a stat comes again only when the first call left no entry
    // yet reported a reason, so a kept decision is not reported twice.
    EXPECT_EQ(stats.size(), !after && !r.reported.empty() ? 1u : 0u);
  }
  // The second call never changes what the state holds for the key.
  EXPECT_EQ(state.find(key), after);
}

TEST(RewriteOutput, DecisionTable) {
  const std::string packages = tool_output("packages.json");
  const std::string ip_addr = tool_output("ip_addr.json");
  const std::string ls_la = tool_output("ls_la.txt");
  // Twenty records make the block large enough that table.size() - 100 leaves room for the marker
  // in the stubs of tight.
  const std::string table = records(20);
  ASSERT_GE(table.size(), 700u);
  // Stubs with the resolver note cost more than the block; stubs alone do not.
  const auto tight = std::make_shared<StubStore>(table.size() - 100, true);
  // Stubs of 100 bytes are cheap, but covers answers false, so the store's refusal is what keeps
  // the output.
  const auto uncovered = std::make_shared<StubStore>(100, false);
  // Fields in Row order: name, text, mode, store, guard, age, resolver_present, prior, returns,
  // stored, reported. A prior decision settles the hit rows whatever the mode and resolver: the
  // guard-on hit returns its STUB with mode off and no resolver, while the empty Frozen{} prior on
  // ok returns and reports nothing.
  const Row rows[] = {
      {"hit, kept decision", "ok", OffloadMode::always, nullptr, true, 9, true, Frozen{}, false, Stored::nothing, ""},
      {"hit, rewritten, young and offloaded", packages, OffloadMode::always, nullptr, false, 3, true,
       frozen_rewrite("STUB", false), false, Stored::nothing, ""},
      {"hit, rewritten, young and inline", packages, OffloadMode::always, nullptr, false, 0, true,
       frozen_rewrite("WIRE", true), true, Stored::nothing, "rewritten"},
      {"hit, rewritten, old offload with the guard off", packages, OffloadMode::always, nullptr, false, 4, true,
       frozen_rewrite("STUB", false), true, Stored::nothing, "rewritten"},
      {"hit, rewritten, guard on", packages, OffloadMode::off, nullptr, true, 0, false, frozen_rewrite("STUB", false), true,
       Stored::nothing, "rewritten"},
      {"compressed", packages, OffloadMode::off, nullptr, true, 0, true, std::nullopt, true, Stored::compressed,
       "rewritten"},
      {"offloaded, no resolver tool", ip_addr, OffloadMode::always, nullptr, true, 9, false, std::nullopt, false,
       Stored::kept, "no_resolver"},
      {"offloaded, young", ls_la, OffloadMode::always, nullptr, false, 3, true, std::nullopt, false, Stored::nothing, ""},
      {"offloaded, cache guard on, no content table", ls_la, OffloadMode::always, nullptr, true, 9, true, std::nullopt,
       false, Stored::kept, "cache_guard_verbatim"},
      {"offloaded, cache guard off, plain text", ls_la, OffloadMode::always, nullptr, false, 4, true, std::nullopt, true,
       Stored::offload, "rewritten"},
      {"offloaded, saving", ip_addr, OffloadMode::always, nullptr, true, 0, true, std::nullopt, true, Stored::offload,
       "rewritten"},
      {"offloaded, no saving", table, OffloadMode::always, tight, true, 9, true, std::nullopt, false, Stored::kept,
       "no_saving"},
      {"verbatim, keep reason 0", "ok", OffloadMode::always, nullptr, true, 9, true, std::nullopt, false, Stored::kept, ""},
      {"verbatim, duplicate keys", R"({"a":1,"a":2})", OffloadMode::always, nullptr, true, 9, true, std::nullopt, false,
       Stored::kept, "duplicate_keys"},
      // With the guard off: with it on, plain text is kept by the cache
      // guard before the store is asked.
      {"verbatim, detector (store does not cover)", ls_la, OffloadMode::always, uncovered, false, 9, true, std::nullopt,
       false, Stored::kept, "detector"},
  };
  for (const Row& r : rows) check_row(r);
  // An offload that the rewrite keeps is never handed to the store; one that
  // it would ship is, and the store's refusal to cover it keeps it after all.
  EXPECT_EQ(tight->puts, 0);
  // puts stays at 1 across both calls of the detector row, so the kept decision is not handed to
  // the store again; tight never receives a put.
  EXPECT_EQ(uncovered->puts, 1);
}

// Through a store with a directory: only the offloads that the rewrite ships
// are written, and only they are held in memory.
TEST(RewriteOutput, OnlyShippedOffloadsAreStored) {
  const std::string dir = test::scratch_dir();
  // A store backed by files in the scratch directory, with the default lifetime.
  const auto store = Store::persistent(dir, Store::default_ttl);
  Optimizer engine = Optimizer::make_default();
  engine.with_shared_store(store).set_offload_mode(OffloadMode::always);
  FreezeState state;
  std::vector<BlockStat> stats;
  const proxy::detail::Context ctx{engine, std::nullopt, true, kResolver, state, stats};
  const std::string ip_addr = tool_output("ip_addr.json");
  const std::string ls_la = tool_output("ls_la.txt");
  // ip_addr.json at age 9 is shipped as an offload, while ls_la.txt is kept by the cache guard of
  // the default FreezeState; both leave a stat.
  ASSERT_TRUE(proxy::detail::rewrite_output(ctx, ip_addr, 9));
  ASSERT_FALSE(proxy::detail::rewrite_output(ctx, ls_la, 9));
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_EQ(stats[1].kept_reason, "cache_guard_verbatim");
  // The id the store names its file after, taken from the marker the offload carries.
  const std::string id(*offload::embedded_marker_id(marker_of(ip_addr)));
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) files.push_back(e.path().filename().string());
  // Exactly one file exists, so the kept ls_la output was never written.
  EXPECT_EQ(files, std::vector<std::string>{id + ".blob"});
  // One entry of ip_addr.size() bytes in memory; the kept output is not held there either.
  EXPECT_EQ(store->memory_use(), std::make_pair(std::size_t{1}, ip_addr.size()));
}

TEST(RewriteOutput, ReasonCodes) {
  using R = KeepReason;
  const struct {
    KeepReason reason;
    std::optional<std::string_view> code;
  } cases[] = {
      {{R::None{}}, std::nullopt},
      {{R::Refused{admit::Refusal::clmh, "columnar"}}, "refused_clmh"},
      {{R::Refused{admit::Refusal::witness, "columnar"}}, "refused_witness"},
      {{R::Refused{admit::Refusal::idempotency, "columnar"}}, "refused_idempotency"},
      {{NoSaving::frozen}, "no_saving_frozen"},
      {{NoSaving::notworth}, "no_saving_notworth"},
      {{NoSaving::unknown_model}, "no_saving_unknown_model"},
      {{R::Detector{}}, "detector"},
      {{R::DuplicateKeys{}}, "duplicate_keys"},
  };
  // Each KeepReason maps to its code: None has none, refusals get the prefix refused_ whatever the
  // transform, and NoSaving variants get no_saving_. The numeric code tags a failure.
  for (const auto& c : cases) EXPECT_EQ(proxy::reason_code(c.reason), c.code) << int(c.reason.code());
}

TEST(RewriteOutput, ResolverNoteByteForByte) {
  // The note starts with a newline so it follows the stub on its own line, and names the resolver
  // in backticks.
  EXPECT_EQ(proxy::resolver_note("mcp__Halvorn__resolve"),
            "\n[halvorn offloaded the full output. To read it verbatim, call the halvorn `mcp__Halvorn__resolve` tool "
            "with the exact marker above. If that tool is not already loaded, use tool_search to load the halvorn "
            "server first, then call it.]");
}

TEST(OffloadMode, EnvironmentValue) {
  const struct {
    const char* value;
    OffloadMode mode;
  } cases[] = {
      {nullptr, OffloadMode::automatic}, {"always", OffloadMode::always}, {"off", OffloadMode::off},    {"ALWAYS", OffloadMode::automatic},
      {"Off", OffloadMode::automatic},   {" always", OffloadMode::automatic},  {"off\n", OffloadMode::automatic}, {"", OffloadMode::automatic},
      {"auto", OffloadMode::automatic},  {"\xff", OffloadMode::automatic},
  };
  // Only the exact lowercase strings always and off select those modes; unset, empty, other case,
  // surrounding whitespace, auto and a stray byte all fall back to automatic.
  for (const auto& c : cases) EXPECT_EQ(proxy::offload_mode_of(c.value), c.mode) << (c.value ? c.value : "(unset)");
}

// An Anthropic request with a call of the resolver tool (id "r", name
// "halvorn_resolve") and its output, and one large JSON output (id "a").
std::string settle_request(bool with_tools) {
  // The resolver's result r holds records(30) and comes first in the user message; the
  // ip_addr.json result a comes second, which the test reaches by index 0 and 1.
  json::Object part_a, part_r;
  part_r.insert("type", json::Value::string("tool_result"));
  part_r.insert("tool_use_id", json::Value::string("r"));
  part_r.insert("content", json::Value::string(records(30)));
  part_a.insert("type", json::Value::string("tool_result"));
  part_a.insert("tool_use_id", json::Value::string("a"));
  part_a.insert("content", json::Value::string(tool_output("ip_addr.json")));
  json::Array results;
  results.push_back(json::Value(std::move(part_r)));
  results.push_back(json::Value(std::move(part_a)));
  json::Object user;
  user.insert("role", json::Value::string("user"));
  user.insert("content", json::Value(std::move(results)));
  json::Value calls =
      parse(R"({"role":"assistant","content":[{"type":"tool_use","id":"r","name":"halvorn_resolve","input":{}},)"
            R"({"type":"tool_use","id":"a","name":"ip","input":{}}]})");
  json::Array messages;
  messages.push_back(std::move(calls));
  messages.push_back(json::Value(std::move(user)));
  json::Object request;
  // Only with_tools lists the tools; without it the resolver name can come only from the session
  // config.
  if (with_tools) request.insert("tools", parse(R"([{"name":"ip"},{"name":"halvorn_resolve"}])"));
  request.insert("messages", json::Value(std::move(messages)));
  return json::to_string(json::Value(std::move(request)));
}

TEST(Rewrite, SettlesResolverExemptIdsAndOffloadMode) {
  // The r output changes exactly when no resolver named halvorn_resolve is in force, since then
  // its call is not exempt and records(30) compresses. No resolver, an empty session name or a
  // memory-only store force mode off whatever HV_OFFLOAD_MODE says, and only always, with a
  // resolver and a store that is not memory-only, offloads ip_addr.
  const struct {
    const char* name;
    bool tools;                    // the request lists the resolver tool
    const char* session_resolver;  // null: the session names none
    bool memory_only_store;
    const char* env;  // HV_OFFLOAD_MODE, null for unset
    OffloadMode mode;
    bool resolver_output_visited;
    std::string note;  // the resolver named in the offload note; empty: no offload
  } cases[] = {
      {"no resolver anywhere: mode off, the environment unread", false, nullptr, false, "always", OffloadMode::off, true,
       ""},
      {"resolver from the request's tools", true, nullptr, false, "always", OffloadMode::always, false, "halvorn_resolve"},
      // ip -j addr compresses well enough that the automatic rule ships its wire.
      {"the environment unset: automatic", true, nullptr, false, nullptr, OffloadMode::automatic, false, ""},
      {"the environment says off", true, nullptr, false, "off", OffloadMode::off, false, ""},
      {"the session's name wins over the request's tools", true, "my_resolve", false, "always", OffloadMode::always, true,
       "my_resolve"},
      {"an empty session name: no offload, the tools not searched", true, "", false, "always", OffloadMode::off, true, ""},
      {"a memory-only store: no offload, calls of the resolver still exempt", true, nullptr, true, "always",
       OffloadMode::off, false, ""},
      {"memory-only store with a session name", false, "halvorn_resolve", true, "always", OffloadMode::off, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the rewrite, since proxy::rewrite settles the mode from it; the first case shows
    // it is not read when no resolver exists.
    if (c.env)
      ::setenv("HV_OFFLOAD_MODE", c.env, 1);
    else
      ::unsetenv("HV_OFFLOAD_MODE");
    const std::string text = settle_request(c.tools);
    json::Value request = parse(text);
    Optimizer engine = ffi::optimizer();
    // Another mode than the one the rewrite must set.
    engine.set_offload_mode(c.mode == OffloadMode::always ? OffloadMode::off : OffloadMode::always);
    FreezeState state;
    proxy::Config config;
    // An empty string still counts as a session name: it stops the search of the request's tools
    // and yields no offload.
    if (c.session_resolver) config.resolver = c.session_resolver;
    config.memory_only_store = c.memory_only_store;
    const std::vector<BlockStat> stats = proxy::rewrite(request, engine, config, state);
    EXPECT_EQ(engine.offload_mode(), c.mode);

    const json::Value original = parse(text);
    // The resolver's result r in the untouched request and in the rewritten one, compared as JSON
    // text.
    const json::Value& before = original.find("messages")->array_items()[1].find("content")->array_items()[0];
    const json::Value& after = request.find("messages")->array_items()[1].find("content")->array_items()[0];
    // The resolver's own output is only visited when it is no call of the
    // resolver; records(30) is then compressed.
    EXPECT_EQ(json::to_string(after) != json::to_string(before), c.resolver_output_visited);

    const json::Value& big = request.find("messages")->array_items()[1].find("content")->array_items()[1];
    const std::string_view content = big.find("content")->text();
    if (c.note.empty()) {
      EXPECT_FALSE(offload::embedded_marker_id(content)) << content;
    } else {
      EXPECT_TRUE(content.ends_with(proxy::resolver_note(c.note))) << content;
    }
    const std::string ip_key = content_key(tool_output("ip_addr.json")).hex();
    std::size_t offloads = 0;
    // Exactly one offload stat for ip_addr when a note is expected, none otherwise.
    for (const BlockStat& st : stats) offloads += st.key == ip_key && st.transform == "offload";
    EXPECT_EQ(offloads, c.note.empty() ? 0u : 1u);
  }
  ::unsetenv("HV_OFFLOAD_MODE");
}

TEST(Rewrite, SameOutputTwiceInOneRequest) {
  const std::string packages = tool_output("packages.json");
  const std::string small = "total 0";
  // Four results: the packages output and the short text total 0, each twice.
  json::Value request = parse(R"({"messages":[{"role":"user","content":[)"
                              R"({"type":"tool_result","tool_use_id":"1","content":)" +
                              json::quote(packages) +
                              "},"
                              R"({"type":"tool_result","tool_use_id":"2","content":)" +
                              json::quote(small) +
                              "},"
                              R"({"type":"tool_result","tool_use_id":"3","content":)" +
                              json::quote(packages) +
                              "},"
                              R"({"type":"tool_result","tool_use_id":"4","content":)" +
                              json::quote(small) + "}]}]}");
  Optimizer engine = Optimizer::make_default();
  FreezeState state;
  const std::vector<BlockStat> stats = proxy::rewrite(request, engine, {}, state);
  // Only the two packages visits are reported: the first as first seen, the second under the same
  // key but not first seen; the short text leaves no stat.
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_TRUE(stats[0].first_seen);
  EXPECT_FALSE(stats[1].first_seen);
  EXPECT_EQ(stats[0].key, stats[1].key);
  const json::Array& parts = request.find("messages")->array_items()[0].find("content")->array_items();
  // Both packages copies carry the same replacement, which differs from the original, and the
  // short text stays as it was.
  EXPECT_EQ(parts[0].find("content")->text(), parts[2].find("content")->text());
  EXPECT_NE(parts[0].find("content")->text(), packages);
  EXPECT_EQ(parts[1].find("content")->text(), small);
  EXPECT_EQ(parts[3].find("content")->text(), small);
}

TEST(FreezeState, BlockDecidedAgainAfterTheMapIsEmptiedIsNotFirstSeen) {
  const std::string packages = tool_output("packages.json");
  Optimizer engine = Optimizer::make_default();
  engine.set_offload_mode(OffloadMode::off);
  FreezeState state;
  std::vector<BlockStat> stats;
  const proxy::detail::Context ctx{engine, std::nullopt, false, "", state, stats};
  const auto first = proxy::detail::rewrite_output(ctx, packages, 0);
  ASSERT_TRUE(first);
  state.bound(1, 2);  // the frozen map goes, the booked key stays
  EXPECT_EQ(state.frozen_size(), 0u);
  // Decided again, the output gets the same text back, but the booked key marks it as not first
  // seen, and the decision is frozen anew.
  EXPECT_EQ(proxy::detail::rewrite_output(ctx, packages, 0), first);
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_TRUE(stats[0].first_seen);
  EXPECT_FALSE(stats[1].first_seen);
  EXPECT_EQ(state.frozen_size(), 1u);
}

// Whoever controls two outputs can make their 16 hex digits collide with
// about 2^32 digests. The second output must not be handed the first one's
// replacement, nor may it displace the first one's decision.
TEST(FreezeState, ContentKeyCollisionIsAMissThatStoresNothing) {
  const std::string packages = tool_output("packages.json");
  const ContentKey real = content_key(packages);
  ContentKey forged = real;
  // Only byte 31 changes; the assertion shows hex() still prints the same digits.
  forged.digest[31] ^= 1;  // same 16 hex digits, another output
  ASSERT_EQ(forged.hex(), real.hex());

  Optimizer engine = Optimizer::make_default();
  engine.set_offload_mode(OffloadMode::off);
  FreezeState state;
  state.store(forged, frozen_rewrite("the other output's wire", true));
  const std::shared_ptr<const Frozen> planted = state.find(real);
  std::vector<BlockStat> stats;
  const proxy::detail::Context ctx{engine, std::nullopt, false, "", state, stats};
  for (int visit = 0; visit < 2; ++visit) {
    // Each visit returns a fresh compression of packages that verifies against its own
    // certificate, never the planted wire, and leaves find(real) unchanged.
    const auto out = proxy::detail::rewrite_output(ctx, packages, 0);
    ASSERT_TRUE(out);
    EXPECT_NE(*out, "the other output's wire");
    EXPECT_TRUE(certificate::verify(*out, optimize::proof(packages).certificate));
    EXPECT_EQ(state.find(real), planted);
  }
  // A kept output under a colliding key is kept, and nothing is stored.
  const ContentKey small = content_key("ok");
  ContentKey small_forged = small;
  small_forged.digest[20] ^= 0x80;
  // A forged decision for the short output ok, differing in byte 20; the call still keeps ok and
  // find(small) keeps answering REPLACED, so the keep was not stored over it.
  state.store(small_forged, frozen_rewrite("REPLACED", true));
  EXPECT_EQ(proxy::detail::rewrite_output(ctx, "ok", 0), std::nullopt);
  EXPECT_EQ(state.find(small)->replacement, "REPLACED");
}

}  // namespace
