#include "rewrite/proxy.h"

#include <cstdlib>
#include <cstring>

#include "engine/proof.h"
#include "offload/content_table.h"
#include "rewrite/shape.h"

namespace hv::proxy {
namespace {

constexpr std::string_view kNoteOpen = "\n[halvorn offloaded the full output. To read it verbatim, call the halvorn `";
constexpr std::string_view kNoteClose =
    "` tool with the exact marker above. If that tool is not already loaded, use tool_search to load the halvorn "
    "server first, then call it.]";

// The kept decision: the output stays as it is in every later request.
Frozen kept_decision() { return Frozen{}; }

BlockStat rewritten_stat(const ContentKey& key, const Frozen& f, bool first_seen) {
  return BlockStat{.key = key.hex(),
                   .transform = f.transform,
                   .cert = f.cert,
                   .kept_reason = {},
                   .input_tokens = f.input_tokens,
                   .output_tokens = f.output_tokens,
                   .saving_usd = f.saving_usd,
                   .atoms = f.atoms,
                   .is_inline = f.is_inline,
                   .first_seen = first_seen};
}

// Marks the key kept and, when it was not yet, appends a kept BlockStat with
// the reason code and counts.
void push_kept(std::vector<BlockStat>& stats, FreezeState& state, const ContentKey& key, std::string_view reason,
               std::uint64_t input_tokens, std::uint64_t atoms) {
  if (!state.keep_once(key)) return;
  stats.push_back(BlockStat{.key = key.hex(),
                            .transform = "kept",
                            .cert = {},
                            .kept_reason = std::string(reason),
                            .input_tokens = input_tokens,
                            .output_tokens = input_tokens,
                            .saving_usd = 0.0,
                            .atoms = atoms,
                            .is_inline = true,
                            .first_seen = true});
}

using detail::Context;

// One output decided afresh. Its proof (atoms and certificate) is taken only
// on the paths that report or freeze it.
class Decision {
 public:
  Decision(const Context& ctx, std::string_view text, const ContentKey& key, bool young, bool may_store)
      : ctx_(ctx), text_(text), key_(key), young_(young), may_store_(may_store) {
    // The engine stores an offload only when this output will ship it, so
    // an offload kept by any rule below leaves no text in the store.
    call_.check_offloads([this](std::string_view stub) { return offload_fate(stub).ships; });
  }
  Decision(const Decision&) = delete;
  Decision& operator=(const Decision&) = delete;

  std::optional<std::string> run() {
    input_tokens_ = call_.count(text_);
    const FreezeState& state = ctx_.state;
    Outcome outcome = ctx_.query && !state.cache_guard() && shape::has_non_blank(*ctx_.query)
                          ? ctx_.engine.compress_block_with_query(text_, *ctx_.query, call_)
                          : ctx_.engine.compress_block(text_, call_);
    if (auto* c = std::get_if<Outcome::Compressed>(&outcome.value)) {
      const std::uint64_t out = call_.count(c->wire);
      return ship(Frozen{.replacement = std::move(c->wire),
                         .transform = std::string(c->transform),
                         .cert = proof().certificate,
                         .input_tokens = input_tokens_,
                         .output_tokens = out,
                         .saving_usd = c->saving_usd,
                         .atoms = proof().atoms,
                         .rewritten = true,
                         .is_inline = true});
    }
    if (const auto* o = outcome.offloaded()) return offloaded(*o);
    if (const auto code = reason_code(outcome.verbatim()->reason)) return keep(*code);
    store(kept_decision());
    return std::nullopt;
  }

 private:
  // What becomes of an offload of this output behind a stub: it ships, with
  // its replacement and saving, or it is kept with a reason code (none while
  // the output is young: it is decided afresh once it is old enough). The
  // engine's check asks before the store is written, the report after; both
  // get this one answer, worked out once per stub.
  struct OffloadFate {
    std::string stub;
    bool ships = false;
    std::string_view kept_reason;
    std::string replacement;
    double saving_usd = 0.0;
  };

  const OffloadFate& offload_fate(std::string_view stub) {
    if (fate_ && fate_->stub == stub) return *fate_;
    OffloadFate f;
    f.stub = std::string(stub);
    if (!ctx_.resolver_present) {
      f.kept_reason = "no_resolver";
    } else if (young_) {
      // Neither shipped nor kept: decided afresh once the output is old enough.
    } else if (ctx_.state.cache_guard() && !offload::covers_content(text_)) {
      f.kept_reason = "cache_guard_verbatim";
    } else {
      f.replacement = f.stub + resolver_note(ctx_.resolver);
      const std::optional<double> saving = ctx_.engine.saving_usd(text_, f.replacement, call_);
      f.ships = saving.has_value();
      if (saving)
        f.saving_usd = *saving;
      else
        f.kept_reason = "no_saving";
    }
    fate_ = std::move(f);
    return *fate_;
  }

  std::optional<std::string> offloaded(const Outcome::Offloaded& o) {
    const OffloadFate& fate = offload_fate(o.stub);
    if (!fate.ships) return fate.kept_reason.empty() ? std::nullopt : keep(fate.kept_reason);
    const std::uint64_t out = call_.count(fate.replacement);
    return ship(Frozen{.replacement = fate.replacement,
                       .transform = "offload",
                       .cert = proof().certificate,
                       .input_tokens = input_tokens_,
                       .output_tokens = out,
                       .saving_usd = fate.saving_usd,
                       .atoms = proof().atoms,
                       .rewritten = true,
                       .is_inline = false});
  }

  std::optional<std::string> ship(Frozen f) {
    std::string replacement = f.replacement;
    BlockStat stat = rewritten_stat(key_, f, false);
    store(std::move(f));
    stat.first_seen = ctx_.state.book_once(key_);
    ctx_.stats.push_back(std::move(stat));
    return replacement;
  }

  std::optional<std::string> keep(std::string_view reason) {
    push_kept(ctx_.stats, ctx_.state, key_, reason, input_tokens_, proof().atoms);
    store(kept_decision());
    return std::nullopt;
  }

  // A key whose 16 hex digits already name another output's decision is
  // decided on every visit and never frozen: storing it would hand the other
  // output this one's replacement.
  void store(Frozen f) {
    if (may_store_) ctx_.state.store(key_, std::move(f));
  }

  const optimize::Proof& proof() {
    if (!proof_) proof_ = optimize::proof(text_);
    return *proof_;
  }

  const Context& ctx_;
  std::string_view text_;
  const ContentKey& key_;
  bool young_;
  bool may_store_;
  std::uint64_t input_tokens_ = 0;
  std::optional<optimize::Proof> proof_;
  std::optional<OffloadFate> fate_;
  // Counts the text and its replacements once each.
  CallContext call_{ctx_.engine};
};

}  // namespace

OffloadMode offload_mode_of(const char* value) noexcept {
  if (!value) return OffloadMode::automatic;
  if (std::strcmp(value, "always") == 0) return OffloadMode::always;
  if (std::strcmp(value, "off") == 0) return OffloadMode::off;
  return OffloadMode::automatic;
}

std::optional<std::string_view> reason_code(const KeepReason& reason) noexcept {
  if (const auto* r = std::get_if<KeepReason::Refused>(&reason.why)) {
    switch (r->test) {
      case admit::Refusal::clmh:
        return "refused_clmh";
      case admit::Refusal::witness:
        return "refused_witness";
      case admit::Refusal::idempotency:
        return "refused_idempotency";
    }
  }
  if (const auto* n = std::get_if<NoSaving>(&reason.why)) {
    switch (*n) {
      case NoSaving::frozen:
        return "no_saving_frozen";
      case NoSaving::notworth:
        return "no_saving_notworth";
      case NoSaving::unknown_model:
        return "no_saving_unknown_model";
    }
  }
  if (std::holds_alternative<KeepReason::Detector>(reason.why)) return "detector";
  if (std::holds_alternative<KeepReason::DuplicateKeys>(reason.why)) return "duplicate_keys";
  return std::nullopt;
}

std::string resolver_note(std::string_view resolver) {
  std::string note;
  note.reserve(kNoteOpen.size() + resolver.size() + kNoteClose.size());
  note.append(kNoteOpen).append(resolver).append(kNoteClose);
  return note;
}

std::optional<std::string> detail::rewrite_output(const Context& ctx, std::string_view text, std::uint32_t age) {
  const ContentKey key = content_key(text);
  const bool young = !ctx.state.cache_guard() && age < ctx.state.min_age();
  const std::shared_ptr<const Frozen> hit = ctx.state.find(key);
  if (hit && hit->digest == key.digest) {
    if (!hit->rewritten) return std::nullopt;
    if (young && !hit->is_inline) return std::nullopt;
    ctx.stats.push_back(rewritten_stat(key, *hit, ctx.state.book_once(key)));
    return hit->replacement;
  }
  return Decision(ctx, text, key, young, /*may_store=*/!hit).run();
}

std::vector<BlockStat> rewrite(json::Value& request, Optimizer& engine, const Config& config, FreezeState& state) {
  const std::unique_ptr<RequestShaper> shaper = shape::pick_shaper(request);
  const std::optional<std::string> resolver = config.resolver ? config.resolver : shaper->resolver(request);

  ExemptIds exempt;
  std::optional<std::string> query;
  bool present = false;
  OffloadMode mode = OffloadMode::off;
  if (resolver) {
    exempt = shaper->exempt_ids(request, *resolver);
    query = shaper->latest_query(request);
    // Offloads are shipped only where a resolver tool can read them back:
    // not behind an empty tool name, not from a store that lives only in
    // this process's memory.
    present = !resolver->empty() && !config.memory_only_store;
    if (present) mode = offload_mode_of(std::getenv("HV_OFFLOAD_MODE"));
  }
  engine.set_offload_mode(mode);

  std::vector<BlockStat> stats;
  const Context ctx{.engine = engine,
                    .query = query ? std::optional<std::string_view>(*query) : std::nullopt,
                    .resolver_present = present,
                    .resolver = resolver ? std::string_view(*resolver) : std::string_view(),
                    .state = state,
                    .stats = stats};
  shaper->rewrite_tool_outputs(
      request, exempt, [&ctx](std::string_view text, std::uint32_t age) { return detail::rewrite_output(ctx, text, age); });
  return stats;
}

}  // namespace hv::proxy
