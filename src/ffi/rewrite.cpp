#include "ffi/rewrite.h"

#include "ffi/compress.h"
#include "json/writer.h"
#include "ledger/events.h"
#include "rewrite/proxy.h"

namespace hv::ffi {
namespace {

json::Value number(std::uint64_t n) { return json::Value::number(std::to_string(n)); }

void put(json::Object& o, std::string_view key, json::Value v) { o.append_unique(json::Str(key), std::move(v)); }

ledger::events::Event event_of(const BlockStat& stat, const std::string& model) {
  ledger::events::Event e;
  e.at_ms = ledger::events::now_ms();
  e.surface = "library";
  e.transform = stat.transform;
  e.input_tokens = stat.input_tokens;
  e.output_tokens = stat.output_tokens;
  e.verified = true;
  e.inline_ = stat.is_inline;
  e.atoms = stat.atoms;
  e.cert = stat.cert;
  e.model = model;
  e.kept_reason = stat.kept_reason;
  return e;
}

}  // namespace

json::Value stats_object(const std::vector<BlockStat>& stats) {
  std::uint64_t rewritten = 0, first_seen = 0, kept = 0, in = 0, out = 0;
  json::Array transforms;
  for (const BlockStat& s : stats) {
    if (!s.kept_reason.empty()) {
      ++kept;
      continue;
    }
    ++rewritten;
    transforms.push_back(json::Value::string(s.transform));
    if (s.first_seen) {
      ++first_seen;
      in += s.input_tokens;
      out += s.output_tokens;
    }
  }
  json::Object o;
  put(o, "blocks_rewritten", number(rewritten));
  put(o, "blocks_first_seen", number(first_seen));
  put(o, "blocks_kept", number(kept));
  put(o, "input_tokens", number(in));
  put(o, "output_tokens", number(out));
  put(o, "tokens_saved", number(in > out ? in - out : 0));
  put(o, "transforms", json::Value(std::move(transforms)));
  return json::Value(std::move(o));
}

std::string rewrite_request(Session& session, json::Value request) {
  Optimizer engine = optimizer(session.store);
  engine.set_proposers_enabled(session.proposers);
  if (auto codec = host_codec(session)) engine.with_text_proposer(std::move(codec));

  // The event log carries the model as sent, also when the rate table does
  // not know it (the engine then prices with its default).
  std::string model;
  if (const json::Value* m = request.find("model"); m && m->is_string()) {
    model = std::string(m->text());
    engine.set_model(model);
  }

  session.freeze.bound(proxy::max_frozen, proxy::max_keys);
  const proxy::Config config{session.resolver, session.memory_only_store};
  const std::vector<BlockStat> stats = proxy::rewrite(request, engine, config, session.freeze);

  if (session.home) {
    for (const BlockStat& s : stats)
      if (s.first_seen) ledger::events::record(*session.home, event_of(s, model));
  }

  json::Object result;
  put(result, "request", std::move(request));
  put(result, "stats", stats_object(stats));
  return json::to_string(json::Value(std::move(result)));
}

}  // namespace hv::ffi
