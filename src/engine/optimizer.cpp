#include "engine/optimizer.h"

#include <array>

#include "analyzers/detectorgate.h"
#include "codecs/columnar.h"
#include "engine/certificate.h"
#include "json/atom.h"
#include "json/reader.h"
#include "ledger/rates.h"
#include "offload/content_table.h"
#include "offload/marker.h"
#include "platform/check.h"
#include "platform/digest.h"

namespace hv {
namespace {

// The text encoders, tried in this order on text that is not JSON. Each
// returns a wire that it has already decoded back to the text byte for byte.
struct TextEncoder {
  std::string_view id;
  std::optional<std::string> (*encode)(std::string_view text);
};
constexpr std::array<TextEncoder, 0> kTextEncoders{};

// Blocks of at least this many bytes get the prose step when it is enabled.
constexpr std::size_t kProseMinBytes = 1000;

// Weight of the block's own cost in the automatic offload rule.
constexpr double kOffloadShare = 0.45;

Outcome verbatim(KeepReason::Code code, std::uint8_t detail = 0, std::string_view transform = {}) {
  return Outcome{Outcome::Verbatim{KeepReason{code, detail, transform}}};
}

bool vetoed(std::string_view original, std::string_view candidate) {
  return !detectorgate::detector_findings(original, candidate).empty();
}

// Admission record of a text encoding: no atoms, the text's length as the
// canonical length.
Admission text_admission(std::string_view text, std::string_view wire) {
  return Admission{Clmh{}, Clmh{}, text.size(), wire.size()};
}

}  // namespace

Optimizer::Optimizer(Pricing pricing, bool input_rate)
    : model_(std::move(pricing.model)),
      reads_(pricing.reads),
      store_(std::make_shared<Store>()),
      counter_(std::make_shared<ByteCounter>()),
      input_rate_(input_rate),
      memo_(counter_) {
  transforms_ = built_in_transforms(counter_);
  built_ins_ = transforms_.size();
}

Optimizer Optimizer::make_default() { return Optimizer(Pricing{"claude-sonnet-4-5", 1}, true); }

Optimizer::TransformList Optimizer::built_in_transforms(const CounterHandle& counter) {
  // Engine order: columnar, norm, nested, doc; each format joins here.
  TransformList list;
  list.push_back(std::make_unique<Columnar>(counter));
  return list;
}

Optimizer& Optimizer::with_counter(CounterHandle counter) {
  TransformList fresh = built_in_transforms(counter);
  HV_CHECK(transforms_.size() >= fresh.size());
  for (std::size_t i = 0; i < fresh.size(); ++i) transforms_[i] = std::move(fresh[i]);
  counter_ = std::move(counter);
  memo_ = MemoCounter(counter_);
  return *this;
}

Optimizer& Optimizer::with_shared_store(StoreHandle store) {
  store_ = std::move(store);
  return *this;
}

Optimizer& Optimizer::with_text_proposer(std::unique_ptr<const TextProposer> proposer) {
  proposers_.push_back(std::move(proposer));
  return *this;
}

Optimizer& Optimizer::with_transform(std::unique_ptr<const Transform> transform) {
  transforms_.push_back(std::move(transform));
  return *this;
}

Optimizer& Optimizer::set_model(std::string_view name) {
  if (ledger::rates_for(name)) model_ = std::string(name);
  return *this;
}

Optimizer& Optimizer::set_offload_mode(std::uint8_t mode) noexcept {
  offload_mode_ = mode;
  return *this;
}

Optimizer& Optimizer::set_proposers_enabled(bool enabled) noexcept {
  proposers_enabled_ = enabled;
  return *this;
}

Optimizer& Optimizer::with_prose(bool enabled) noexcept {
  prose_ = enabled;
  return *this;
}

Optimizer& Optimizer::with_shrinker(std::shared_ptr<const ProseShrinker> shrinker) {
  shrinker_ = std::move(shrinker);
  return *this;
}

std::size_t Optimizer::MemoCounter::count(std::string_view text) const {
  // Small texts cost less to count than to look up.
  if (text.size() < 256) return inner_->count(text);
  const digest::Digest d = digest::of(text);
  std::string key(reinterpret_cast<const char*>(d.data()), 16);
  if (const auto it = counts_.find(key); it != counts_.end()) return it->second;
  const std::size_t n = inner_->count(text);
  counts_.emplace(std::move(key), n);
  return n;
}

std::size_t Optimizer::count(std::string_view text) const { return memo_.count(text); }

std::size_t Optimizer::size_of(std::string_view text) const {
  return memo_.native() ? memo_.count(text) : text.size();
}

pricing::Priced Optimizer::priced(std::string_view before, std::string_view after) const {
  return pricing::priced(pricing::Inputs{memo_, model_, reads_, input_rate_}, before, after);
}

std::optional<double> Optimizer::saving_usd(std::string_view before, std::string_view after) const {
  return pricing::saving_usd(pricing::Inputs{memo_, model_, reads_, input_rate_}, before, after);
}

Outcome Optimizer::compress_block(std::string_view text) const {
  if (const auto value = json::parse(text)) return compress_json(text, *value);
  return compress_text(text);
}

Outcome Optimizer::compress_json(std::string_view text, const json::Value& value) const {
  if (atom::has_duplicate_keys(text)) return verbatim(KeepReason::Code::duplicate_keys);

  // Built on the first candidate: the source's multiset hash and canonical
  // JSON serve every candidate and the detector gate.
  std::optional<admit::Admitter> admitter;
  std::optional<Outcome::Compressed> best;
  std::size_t best_cost = 0;
  std::optional<KeepReason> refusal;

  for (const auto& transform : transforms_) {
    std::optional<Encoded> encoded = transform->try_encode(value);
    if (!encoded) continue;
    if (!admitter) admitter.emplace(value);
    const Transform& t = *transform;
    const auto admitted =
        admitter->admit(*encoded, [&t](const json::Value& v) { return t.try_encode(v); }, !t.trusted());
    if (const auto* r = std::get_if<admit::Refusal>(&admitted)) {
      if (!refusal) refusal = KeepReason{KeepReason::Code::refused, static_cast<std::uint8_t>(*r), t.id()};
      continue;
    }
    const auto saving = saving_usd(text, encoded->wire);
    if (!saving) continue;
    if (vetoed(admitter->canonical(), encoded->wire)) {
      if (!refusal) refusal = KeepReason{KeepReason::Code::detector, 0, {}};
      continue;
    }
    const std::size_t cost = count(encoded->wire);
    const bool better = !best || cost < best_cost || (cost == best_cost && t.id() < best->transform) ||
                        (cost == best_cost && t.id() == best->transform && encoded->wire.size() < best->wire.size());
    if (better) {
      best = Outcome::Compressed{std::move(encoded->wire), t.id(), std::get<Admission>(admitted), *saving};
      best_cost = cost;
    }
  }

  if (admitter) {
    const digest::Digest key = digest::of(text);
    canonical_key_.assign(reinterpret_cast<const char*>(key.data()), key.size());
    canonical_ = admitter->release_canonical();
  }
  if (best) return ship_inline_or_offload(text, std::move(*best), &canonical_);
  Outcome o = try_offload(text);
  if (refusal) {
    const Outcome::Verbatim* v = o.verbatim();
    if (v && v->reason.code == KeepReason::Code::none) return Outcome{Outcome::Verbatim{*refusal}};
  }
  return o;
}

std::string Optimizer::certify(std::string_view text) const {
  if (!canonical_key_.empty()) {
    const digest::Digest key = digest::of(text);
    if (canonical_key_ == std::string_view(reinterpret_cast<const char*>(key.data()), key.size()))
      return certificate::hash(canonical_);
  }
  return certificate::certify(text);
}

Outcome Optimizer::compress_text(std::string_view text) const {
  if (prose_ && text.size() >= kProseMinBytes) {
    if (shrinker_) {
      if (const auto spans = shrinker_->keep_spans(text)) {
        if (const auto shortened = prose::shrink(text, *spans)) {
          if (auto o = offload_behind(text, *shortened)) return std::move(*o);
        }
      }
    }
    if (const auto summary = prose::summary(text, text.size() / 2, CoverageScorer())) {
      if (auto o = offload_behind(text, *summary)) return std::move(*o);
    }
  }

  // Every encoder runs before any result is examined.
  std::array<std::optional<std::string>, kTextEncoders.size()> wires;
  for (std::size_t i = 0; i < kTextEncoders.size(); ++i) wires[i] = kTextEncoders[i].encode(text);
  for (std::size_t i = 0; i < kTextEncoders.size(); ++i) {
    if (!wires[i]) continue;
    const auto saving = saving_usd(text, *wires[i]);
    if (!saving || vetoed(text, *wires[i])) continue;
    const Admission admission = text_admission(text, *wires[i]);
    return ship_inline_or_offload(
        text, Outcome::Compressed{std::move(*wires[i]), kTextEncoders[i].id, admission, *saving});
  }

  if (proposers_enabled_ && !proposers_.empty()) {
    std::optional<Outcome::Compressed> best;
    std::size_t best_cost = 0;
    for (const auto& proposer : proposers_) {
      std::optional<std::string> encoding = proposer->encode(text);
      if (!encoding) continue;
      const std::optional<std::string> decoded = proposer->decode(*encoding);
      if (!decoded || *decoded != text) continue;
      const auto saving = saving_usd(text, *encoding);
      if (!saving || vetoed(text, *encoding)) continue;
      const std::size_t cost = size_of(*encoding);
      const std::string_view id = proposer->id();
      const bool better = !best || cost < best_cost || (cost == best_cost && id < best->transform) ||
                          (cost == best_cost && id == best->transform && *encoding < best->wire);
      if (better) {
        const Admission admission = text_admission(text, *encoding);
        best = Outcome::Compressed{std::move(*encoding), id, admission, *saving};
        best_cost = cost;
      }
    }
    if (best) {
      if (wants_offload(text, best_cost)) {
        Outcome o = try_offload(text);
        if (o.offloaded()) return o;
      }
      return Outcome{std::move(*best)};
    }
  }
  return try_offload(text);
}

Outcome Optimizer::ship_inline_or_offload(std::string_view text, Outcome::Compressed candidate) const {
  return ship_inline_or_offload(text, std::move(candidate), nullptr);
}

Outcome Optimizer::ship_inline_or_offload(std::string_view text, Outcome::Compressed candidate,
                                          const std::string* canonical) const {
  const std::size_t cost = size_of(candidate.wire);
  if (wants_offload(text, cost, canonical)) {
    Outcome o = try_offload(text);
    if (o.offloaded()) return o;
  }
  return Outcome{std::move(candidate)};
}

bool Optimizer::wants_offload(std::string_view text, std::size_t cost) const {
  return wants_offload(text, cost, nullptr);
}

bool Optimizer::wants_offload(std::string_view text, std::size_t cost, const std::string* canonical) const {
  if (offload_mode_ == offload_off) return false;
  if (offload_mode_ != offload_auto) return true;
  // The stub's size only adds to the bound: a wire within the block's share
  // is shipped whatever the preview, so the table is built only when needed.
  const double share = kOffloadShare * static_cast<double>(size_of(text));
  if (!(static_cast<double>(cost) > share)) return false;
  // A JSON block's canonical text is at hand: tabulate it directly.
  const std::optional<std::string> preview =
      !canonical ? offload::covering_preview(text)
                 : canonical->size() >= offload_floor ? offload::content_table(*canonical) : std::nullopt;
  if (!preview) return false;
  // Every marker has the same length, so a zero id stands in for the real one.
  std::string stub = *preview;
  stub.push_back('\n');
  stub.append(offload::marker_for(std::string(offload::marker_id_len, '0')));
  return static_cast<double>(cost) > share + static_cast<double>(size_of(stub));
}

Outcome Optimizer::try_offload(std::string_view text) const {
  if (offload_mode_ == offload_off) return verbatim(KeepReason::Code::none);
  OffloadResult r = store_->offload(text);
  Offloaded* off = std::get_if<Offloaded>(&r);
  if (!off) return verbatim(KeepReason::Code::none);
  if (!store_->covers(off->marker, text)) return verbatim(KeepReason::Code::detector);
  const pricing::Priced p = priced(text, off->stub);
  if (const auto* code = std::get_if<NoSaving>(&p))
    return verbatim(KeepReason::Code::no_saving, static_cast<std::uint8_t>(*code));
  return Outcome{Outcome::Offloaded{std::move(off->stub), std::move(off->marker), std::get<double>(p)}};
}

std::optional<Outcome> Optimizer::offload_behind(std::string_view text, std::string_view shortened) const {
  if (offload_mode_ == offload_off) return std::nullopt;
  OffloadResult r = store_->offload(text);
  Offloaded* off = std::get_if<Offloaded>(&r);
  if (!off || !store_->covers(off->marker, text)) return std::nullopt;
  std::string stub(shortened);
  stub.push_back('\n');
  stub.append(off->marker);
  const auto saving = saving_usd(text, stub);
  if (!saving) return std::nullopt;
  return Outcome{Outcome::Offloaded{std::move(stub), std::move(off->marker), *saving}};
}

}  // namespace hv
