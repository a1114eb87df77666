/*
 * Builds a per-call engine over the session's store and rewrites the request through
 * proxy::rewrite. When the session has a home, it logs an event for each first-seen block. It then
 * writes the rewritten request and aggregate stats into one result, and both the stats and the
 * events come from the single BlockStat list the rewrite returns.
 */
#include "ffi/rewrite.h"

#include "ffi/compress.h"
#include "ffi/result.h"
#include "ledger/events.h"
#include "rewrite/proxy.h"

namespace hv::ffi {
namespace {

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

// Writes the "stats" object of a rewrite's block statistics.
void write_stats(ResultWriter& w, const std::vector<BlockStat>& stats) {
  std::uint64_t rewritten = 0, first_seen = 0, kept = 0, in = 0, out = 0;
  for (const BlockStat& s : stats) {
    // A block with a kept reason counts only as kept; it adds no tokens and no transform.
    if (!s.kept_reason.empty()) {
      ++kept;
      continue;
    }
    ++rewritten;
    // Token totals cover first-seen blocks alone, while blocks_rewritten also counts repeats.
    if (s.first_seen) {
      ++first_seen;
      in += s.input_tokens;
      out += s.output_tokens;
    }
  }
  // tokens_saved is clamped at zero: 100 in and 120 out gives 0, not a wrapped unsigned value.
  w.object("stats")
      .number("blocks_rewritten", rewritten)
      .number("blocks_first_seen", first_seen)
      .number("blocks_kept", kept)
      .number("input_tokens", in)
      .number("output_tokens", out)
      .number("tokens_saved", in > out ? in - out : 0)
      .array("transforms");
  for (const BlockStat& s : stats)
    if (s.kept_reason.empty()) w.element(s.transform);
  // The first close ends transforms, the second ends stats.
  w.close().close();
}

}  // namespace

std::uint8_t* rewrite_request(Session& session, json::Value request, std::size_t* out_len) {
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

  // The freeze state is bounded before the rewrite uses it.
  session.freeze.bound(proxy::max_frozen, proxy::max_keys);
  const proxy::Config config{session.resolver, session.memory_only_store};
  const std::vector<BlockStat> stats = proxy::rewrite(request, engine, config, session.freeze);

  // Events go only to a session with a home, and only for first-seen blocks.
  if (session.home) {
    for (const BlockStat& s : stats)
      if (s.first_seen) ledger::events::record(*session.home, event_of(s, model));
  }

  ResultWriter result;
  result.value("request", request);
  write_stats(result, stats);
  return std::move(result).deliver(out_len);
}

}  // namespace hv::ffi
