#include "engine/optimizer.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <type_traits>
#include <utility>

#include "analyzers/detectorgate.h"
#include "codecs/columnar.h"
#include "codecs/registry.h"
#include "engine/certificate.h"
#include "json/atom.h"
#include "json/reader.h"
#include "ledger/rates.h"
#include "offload/content_table.h"
#include "offload/marker.h"
#include "offload/stub_floor.h"
#include "platform/check.h"
#include "platform/digest.h"
#include "relevance/distilled.h"
#include "relevance/relevance.h"

namespace hv {
namespace {

// Blocks of at least this many bytes get the prose step when it is enabled.
constexpr std::size_t kProseMinBytes = 1000;

// Weight of the block's own cost in the automatic offload rule.
constexpr double kOffloadShare = 0.45;

// A JSON block of at least this many bytes whose content table the offload
// rule asks for has the table worked out before its tree is freed.
constexpr std::size_t kFreeTreeBeforeTableFrom = std::size_t(4) << 20;

// The query-aware split takes arrays of at least this many rows and keeps a
// quarter of them inline, at most kSplitMaxKept.
constexpr std::size_t kSplitMinRows = 8;
constexpr std::size_t kSplitMaxKept = 24;

// The built-in embedder holds no data, so every engine shares one.
const std::shared_ptr<const Embedder>& distilled_embedder() {
  static const std::shared_ptr<const Embedder> shared = std::make_shared<const DistilledEmbedder>();
  return shared;
}

// Neither does a byte counter.
const CounterHandle& byte_counter() {
  static const CounterHandle shared = std::make_shared<const ByteCounter>();
  return shared;
}

// KeepReason::code() is the index of the reason's alternative.
template <KeepReason::Code C>
using WhyOf = std::variant_alternative_t<static_cast<std::size_t>(C), decltype(KeepReason::why)>;
static_assert(std::is_same_v<WhyOf<KeepReason::Code::none>, KeepReason::None> &&
              std::is_same_v<WhyOf<KeepReason::Code::refused>, KeepReason::Refused> &&
              std::is_same_v<WhyOf<KeepReason::Code::no_saving>, NoSaving> &&
              std::is_same_v<WhyOf<KeepReason::Code::detector>, KeepReason::Detector> &&
              std::is_same_v<WhyOf<KeepReason::Code::duplicate_keys>, KeepReason::DuplicateKeys>);

Outcome verbatim(KeepReason reason = {}) { return Outcome{Outcome::Verbatim{reason}}; }

bool vetoed(std::string_view original, std::string_view candidate) {
  return !detectorgate::detector_findings(original, candidate).empty();
}

// A candidate's place in the engine's ranking, one for every list it ranks:
// the lower cost first, then the id that sorts first in byte order, then the
// lower tie-break.
template <class Tie>
struct Rank {
  std::size_t cost;
  std::string_view id;
  Tie tie;

  friend bool operator<(const Rank& a, const Rank& b) noexcept {
    return std::tie(a.cost, a.id, a.tie) < std::tie(b.cost, b.id, b.tie);
  }
};

// A JSON candidate that passed admission and the price test.
struct Candidate {
  std::size_t transform;  // index in the engine's list
  std::size_t cost;       // the counter's count of its wire
  std::size_t wire_size;
  std::string_view id;
  double saving;
  // The wire while the candidate ranks among the kHeldWires best so far;
  // once released, its digest, against which the wire encoded again is
  // checked.
  std::optional<std::string> wire;
  digest::Digest released{};

  // Ties go to the shorter wire, then to the earlier transform.
  Rank<std::pair<std::size_t, std::size_t>> rank() const noexcept { return {cost, id, {wire_size, transform}}; }
};

bool ranks_before(const Candidate& a, const Candidate& b) noexcept { return a.rank() < b.rank(); }

// Wires of JSON candidates held at once. The detector gate's veto of the
// best candidate then costs no second encoding; the others are encoded again
// in the rare case that the gate vetoes both.
constexpr std::size_t kHeldWires = 2;

// Releases the wire of the lowest-ranked candidate that holds one, when more
// than kHeldWires do.
void release_beyond_held(std::vector<Candidate>& passed) {
  Candidate* worst = nullptr;
  std::size_t holding = 0;
  for (Candidate& c : passed) {
    if (!c.wire) continue;
    ++holding;
    if (!worst || ranks_before(*worst, c)) worst = &c;
  }
  if (holding <= kHeldWires) return;
  worst->released = digest::of(*worst->wire);
  worst->wire.reset();
}

// The largest stub size that leaves a wire of `cost` above an offload bound
// of `share` plus the stub; 0 when none does. Requires: cost > share.
std::size_t stub_room(std::size_t cost, double share) {
  const auto wins_with = [&](std::size_t n) { return static_cast<double>(cost) > share + static_cast<double>(n); };
  auto room = static_cast<std::size_t>(static_cast<double>(cost) - share);
  while (room > 0 && !wins_with(room)) --room;
  while (wins_with(room + 1)) ++room;
  return room;
}

// The stub's marker as the offload rule measures it: every marker has the
// same length, so a zero id stands in for the real one.
std::string measured_marker() { return offload::marker_for(std::string(offload::marker_id_len, '0')); }

// Admission record of a text encoding: no atoms, the text's length as the
// canonical length.
Admission text_admission(std::string_view text, std::string_view wire) {
  return Admission{text.size(), wire.size()};
}

}  // namespace

Optimizer::Optimizer(Pricing pricing, bool input_rate)
    : Optimizer(std::move(pricing), input_rate, byte_counter(), std::make_shared<Store>()) {}

Optimizer::Optimizer(Pricing pricing, bool input_rate, CounterHandle counter, StoreHandle store)
    : built_ins_(codecs::built_in_transforms()),
      model_(std::move(pricing.model)),
      reads_(pricing.reads),
      store_(std::move(store)),
      counter_(std::move(counter)),
      embedder_(distilled_embedder()),
      input_rate_(input_rate) {}

Optimizer Optimizer::make_default() { return make_default(byte_counter(), std::make_shared<Store>()); }

Optimizer Optimizer::make_default(CounterHandle counter, StoreHandle store) {
  return Optimizer(Pricing{"claude-sonnet-4-5", 1}, true, std::move(counter), std::move(store));
}

Optimizer& Optimizer::with_counter(CounterHandle counter) {
  counter_ = std::move(counter);
  return *this;
}

Optimizer& Optimizer::with_shared_store(StoreHandle store) {
  store_ = std::move(store);
  return *this;
}

Optimizer& Optimizer::with_embedder(std::shared_ptr<const Embedder> embedder) {
  embedder_ = std::move(embedder);
  return *this;
}

Optimizer& Optimizer::with_text_proposer(std::unique_ptr<const TextProposer> proposer) {
  proposers_.push_back(std::move(proposer));
  return *this;
}

Optimizer& Optimizer::with_transform(std::unique_ptr<const Transform> transform) {
  added_.push_back(std::move(transform));
  return *this;
}

Optimizer& Optimizer::set_model(std::string_view name) {
  if (ledger::rates_for(name)) model_ = std::string(name);
  return *this;
}

Optimizer& Optimizer::set_offload_mode(OffloadMode mode) noexcept {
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

std::size_t Optimizer::size_of(std::string_view text, const CallContext& call) const {
  return call.native() ? call.count(text) : text.size();
}

pricing::Priced Optimizer::priced(std::string_view before, std::string_view after) const {
  return priced(before, after, CallContext(*this));
}

std::optional<double> Optimizer::saving_usd(std::string_view before, std::string_view after) const {
  return saving_usd(before, after, CallContext(*this));
}

pricing::Priced Optimizer::priced(std::string_view before, std::string_view after, const CallContext& call) const {
  return pricing::priced(pricing::Inputs{call, model_, reads_, input_rate_}, before, after);
}

std::optional<double> Optimizer::saving_usd(std::string_view before, std::string_view after,
                                            const CallContext& call) const {
  return pricing::saving_usd(pricing::Inputs{call, model_, reads_, input_rate_}, before, after);
}

Outcome Optimizer::compress_block(std::string_view text) const {
  CallContext call(*this);
  return compress_block(text, call);
}

Outcome Optimizer::compress_block(std::string_view text, CallContext& call) const {
  bool repeated_key = false;
  bool canonical = false;
  if (auto value = json::parse(text, repeated_key, canonical)) {
    if (repeated_key) return verbatim({KeepReason::DuplicateKeys{}});
    return compress_json(text, *value, call, canonical);
  }
  return compress_text(text, call);
}

Outcome Optimizer::compress_json(std::string_view text, json::Value& value, CallContext& call,
                                 bool text_is_canonical) const {
  // The value, its canonical JSON and its content table serve every
  // candidate, the detector gate, the offload rule and the store.
  offload::Block block(text, value, text_is_canonical);
  // Built on the first candidate: the source's multiset hash is taken, for
  // every candidate, only when a decoded value differs from the source.
  std::optional<admit::Admitter> admitter;
  // Candidates that passed admission and the price test, in transform
  // order, and the first refusal by admission.
  std::vector<Candidate> passed;
  std::optional<std::pair<std::size_t, KeepReason>> refused;
  // Under a native counter a candidate is counted only as far as the
  // cheapest passed so far: one that costs more ranks after that one, and
  // is measured in full only if the gate vetoes the best candidate. Its
  // transform and the digest of its wire wait in `deferred`. (Under a
  // model without rates nothing is counted: no candidate saves.)
  const bool native = call.native() && ledger::rates_for(model_).has_value();
  std::optional<std::size_t> best_cost;
  std::vector<std::pair<std::size_t, digest::Digest>> deferred;

  for (std::size_t i = 0; i < transform_count(); ++i) {
    const Transform& t = transform(i);
    // The candidate's wire is read back against the value as it is decoded:
    // no second tree of the block is built when the two agree.
    std::optional<Encoded> encoded = t.try_encode_checked(value, call);
    if (!encoded) continue;
    if (!admitter) admitter.emplace(value, [&block] { return block.canonical(); });
    const std::optional<admit::Refusal> r = admitter->check(
        *encoded, [&t, &call](const json::Value& v) { return t.try_encode(v, call); }, !t.trusted());
    // The decoded value has served; no other tree than the block's stays.
    encoded->decoded = json::Value();
    if (r) {
      if (!refused) refused.emplace(i, KeepReason{KeepReason::Refused{*r, t.id()}});
      continue;
    }
    std::optional<double> saving;
    std::size_t cost = 0;
    if (native) {
      // priced() counts the wire up to the block's count less one.
      const std::size_t b = call.count(text);
      if (b == 0) continue;
      const std::size_t ceiling = best_cost ? std::min(b - 1, *best_cost) : b - 1;
      const std::optional<std::size_t> a = call.count_until_above(encoded->wire, ceiling);
      if (!a) {
        if (ceiling < b - 1) deferred.emplace_back(i, digest::of(encoded->wire));
        continue;
      }
      const pricing::Priced p =
          pricing::priced_sizes(pricing::Inputs{call, model_, reads_, input_rate_}, static_cast<double>(b),
                                static_cast<double>(*a));
      if (const double* usd = std::get_if<double>(&p)) saving = *usd;
      cost = *a;
    } else {
      saving = saving_usd(text, encoded->wire, call);
      if (saving) cost = call.count(encoded->wire);
    }
    if (!saving) continue;
    if (!best_cost || cost < *best_cost) best_cost = cost;
    const std::size_t wire_size = encoded->wire.size();
    passed.push_back(Candidate{i, cost, wire_size, t.id(), *saving, std::move(encoded->wire), {}});
    release_beyond_held(passed);
  }

  // The detector gate runs after every tree but the block's is gone, on the
  // candidates in rank order: the first it lets through is the cheapest
  // that passes every test, which is the candidate the tests in transform
  // order would keep.
  const auto ranked = [&passed] {
    std::vector<std::size_t> order(passed.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(),
              [&passed](std::size_t a, std::size_t b) { return ranks_before(passed[a], passed[b]); });
    return order;
  };
  std::vector<std::size_t> order = ranked();
  // With a candidate to ship, the tree is read again only in rare cases (a
  // content table the cheapest candidate does not call for, a released wire
  // encoded again, a preview of the block), which parse the text anew: the
  // canonical JSON is written from the tree as it is freed, so the two are
  // never held whole beside the candidate wires. A table the cheapest
  // candidate calls for under the offload rule is worked out first, which
  // takes one more pass over the tree to measure the canonical JSON: done
  // only for a block large enough for the memory to matter.
  std::optional<std::size_t> stub_floor;
  if (!passed.empty() && offload_mode_ == OffloadMode::automatic && !block.canonical_written()) {
    const double share = kOffloadShare * static_cast<double>(size_of(text, call));
    bool table_wanted = value.is_array() && static_cast<double>(passed[order[0]].cost) > share;
    // A table the offload rule would rule out on a floor of the stub's
    // count, worked out without building it, is not built.
    if (table_wanted && text.size() >= kFreeTreeBeforeTableFrom) {
      stub_floor = stub_floor_of_held(block, call);
      if (stub_floor && *stub_floor > stub_room(passed[order[0]].cost, share)) table_wanted = false;
    }
    if (!table_wanted || text.size() >= kFreeTreeBeforeTableFrom) block.write_canonical_releasing(value, table_wanted);
  }
  // The admission record takes the canonical JSON's length, written here
  // once the decoded values are gone if no candidate needed it before.
  std::optional<Admission> admission;
  if (!passed.empty()) admission = admitter->admission(0);
  // Transforms are pure: encoding again gives the very wire released.
  const auto encode_again = [&](std::size_t i, const digest::Digest& released) {
    std::optional<Encoded> again = transform(i).try_encode_checked(*block.value(), call);
    HV_CHECK(again && digest::of(again->wire) == released);
    return std::move(again->wire);
  };
  std::optional<Outcome::Compressed> winner;
  for (std::size_t at = 0; at < order.size(); ++at) {
    Candidate& c = passed[order[at]];
    std::string wire = c.wire ? std::move(*c.wire) : encode_again(c.transform, c.released);
    c.wire.reset();
    if (vetoed(block.canonical(), wire)) {
      if (at == 0 && !deferred.empty()) {
        // The best is vetoed: the deferred candidates are priced and
        // measured as every other, and rank after it.
        for (const auto& [i, released] : deferred) {
          std::string again = encode_again(i, released);
          const auto saving = saving_usd(text, again, call);
          if (!saving) continue;
          const std::size_t cost = call.count(again);
          const std::size_t wire_size = again.size();
          passed.push_back(Candidate{i, cost, wire_size, transform(i).id(), *saving, std::move(again), {}});
          release_beyond_held(passed);
        }
        deferred.clear();
        order = ranked();
      }
      continue;
    }
    admission->wire_len = wire.size();
    winner = Outcome::Compressed{std::move(wire), c.id, *admission, c.saving};
    break;
  }
  // Without a winner every candidate that reached the gate was vetoed: the
  // reason is the refusal, by admission or by the gate, of the first
  // transform in order that was refused.
  std::optional<KeepReason> refusal;
  if (refused) refusal = refused->second;
  // (Deferred candidates come after the first that passed.)
  if (!passed.empty() && (!refused || passed.front().transform < refused->first))
    refusal = KeepReason{KeepReason::Detector{}};

  const bool won = winner.has_value();
  Outcome o = won ? ship_inline_or_offload(block, std::move(*winner), call, stub_floor) : try_offload(block, call);
  if (!won && refusal) {
    const Outcome::Verbatim* v = o.verbatim();
    if (v && v->reason.code() == KeepReason::Code::none) o = verbatim(*refusal);
  }
  // The certificate of the block hashes the canonical JSON written here,
  // or the text when that is its own canonical JSON.
  if (block.canonical_is_text())
    call.keep_canonical_is_block(text);
  else if (huge_pages::String canonical = block.take_canonical(); !canonical.empty())
    call.keep_canonical(text, std::move(canonical));
  return o;
}

Outcome Optimizer::compress_block_with_query(std::string_view text, std::string_view query) const {
  CallContext call(*this);
  return compress_block_with_query(text, query, call);
}

Outcome Optimizer::compress_block_with_query(std::string_view text, std::string_view query,
                                             CallContext& call) const {
  if (offload_mode_ == OffloadMode::off) return compress_block(text, call);
  // The block is parsed once: a fallback hands the same value to the JSON
  // path, which is what compress_block would parse again.
  bool repeated_key = false;
  bool canonical = false;
  std::optional<json::Value> value = json::parse(text, repeated_key, canonical);
  if (!value) return compress_text(text, call);
  // The parsed value keeps only the last value of a repeated key, so a split
  // would lose the earlier ones from both halves; such a block stays whole,
  // with its reason.
  if (repeated_key) return verbatim({KeepReason::DuplicateKeys{}});
  if (std::optional<Outcome> split = try_relevance_split(text, *value, query, call)) return std::move(*split);
  return compress_json(text, *value, call, canonical);
}

std::optional<Outcome> Optimizer::try_relevance_split(std::string_view text, const json::Value& value,
                                                      std::string_view query, const CallContext& call) const {
  if (!value.is_array() || value.array_items().size() < kSplitMinRows) return std::nullopt;

  const json::Array& rows = value.array_items();
  const std::size_t n = rows.size();
  std::vector<std::string> docs;
  docs.reserve(n);
  for (const json::Value& row : rows) docs.push_back(atom::canonicalize(row));
  const std::size_t k = std::min(n / 4, kSplitMaxKept);
  const std::vector<std::size_t> keep = relevance::select(docs, query, k, *embedder_);
  if (keep.empty() || keep.size() >= n) return std::nullopt;

  // The canonical JSON of an array is its rows' canonical JSON between
  // brackets, so both halves are joined from the ranking's documents.
  std::vector<bool> kept(n, false);
  json::Array kept_rows;
  kept_rows.reserve(keep.size());
  std::string kept_canonical = "[";
  for (const std::size_t i : keep) {
    if (i >= n || kept[i]) return std::nullopt;
    kept[i] = true;
    kept_rows.push_back(rows[i]);
    if (kept_canonical.size() > 1) kept_canonical.push_back(',');
    kept_canonical.append(docs[i]);
  }
  kept_canonical.push_back(']');

  std::optional<Encoded> table = Columnar().try_encode(json::Value(std::move(kept_rows)), ByteCounter());
  const std::string& kept_wire = table ? table->wire : kept_canonical;
  // The canonical text measured against itself gives no finding.
  if (table && vetoed(kept_canonical, kept_wire)) return std::nullopt;

  std::string rest = "[";
  for (std::size_t i = 0; i < n; ++i) {
    if (kept[i]) continue;
    if (rest.size() > 1) rest.push_back(',');
    rest.append(docs[i]);
  }
  rest.push_back(']');
  OffloadResult r = store_->offload(rest);
  Offloaded* off = std::get_if<Offloaded>(&r);
  if (!off || !store_->covers(off->marker, rest)) return std::nullopt;

  std::string stub = kept_wire;
  stub.append("\n[");
  stub.append(std::to_string(n - keep.size()));
  stub.append(" rows less relevant to the query, call resolve for them]\n");
  stub.append(off->marker);
  const pricing::Priced p = priced(text, stub, call);
  const double* saving = std::get_if<double>(&p);
  if (!saving) return std::nullopt;
  return Outcome{Outcome::Offloaded{std::move(stub), std::move(off->marker), *saving}};
}

std::string Optimizer::certify(std::string_view text, const CallContext& call) const {
  if (const std::optional<std::string_view> canonical = call.canonical_for(text)) return certificate::hash(*canonical);
  return certificate::certify(text);
}

Outcome Optimizer::compress_text(std::string_view text, const CallContext& call) const {
  if (prose_ && text.size() >= kProseMinBytes) {
    if (shrinker_) {
      if (const auto spans = shrinker_->keep_spans(text)) {
        if (const auto shortened = prose::shrink(text, *spans)) {
          if (auto o = offload_behind(text, *shortened, call)) return std::move(*o);
        }
      }
    }
    if (const auto summary = prose::summary(text, text.size() / 2, CoverageScorer())) {
      if (auto o = offload_behind(text, *summary, call)) return std::move(*o);
    }
  }

  // compress_block takes this path only for text that is not JSON.
  const offload::Block block = offload::Block::plain(text);
  // The first encoder in order whose wire saves and passes the gate wins;
  // each wire is dropped before the next encoder runs.
  for (const TextEncoder& encoder : codecs::text_encoders()) {
    std::optional<std::string> wire = encoder.encode(text);
    if (!wire) continue;
    const auto saving = saving_usd(text, *wire, call);
    if (!saving || vetoed(text, *wire)) continue;
    const Admission admission = text_admission(text, *wire);
    return ship_inline_or_offload(block, Outcome::Compressed{std::move(*wire), encoder.id, admission, *saving},
                                  call);
  }

  if (proposers_enabled_ && !proposers_.empty()) {
    std::optional<Outcome::Compressed> best;
    std::size_t best_cost = 0;
    for (const auto& proposer : proposers_) {
      std::optional<std::string> encoding = proposer->encode(text);
      if (!encoding) continue;
      const std::optional<std::string> decoded = proposer->decode(*encoding);
      if (!decoded || *decoded != text) continue;
      const auto saving = saving_usd(text, *encoding, call);
      if (!saving || vetoed(text, *encoding)) continue;
      const std::size_t cost = size_of(*encoding, call);
      const std::string_view id = proposer->id();
      // Ties go to the encoding that sorts first in byte order.
      using ProposerRank = Rank<std::string_view>;
      if (!best || ProposerRank{cost, id, *encoding} < ProposerRank{best_cost, best->transform, best->wire}) {
        const Admission admission = text_admission(text, *encoding);
        best = Outcome::Compressed{std::move(*encoding), id, admission, *saving};
        best_cost = cost;
      }
    }
    if (best) {
      if (wants_offload(block, best_cost, call)) {
        Outcome o = try_offload(block, call);
        if (o.offloaded()) return o;
      }
      return Outcome{std::move(*best)};
    }
  }
  return try_offload(block, call);
}

Outcome Optimizer::ship_inline_or_offload(const offload::Block& block, Outcome::Compressed candidate,
                                          const CallContext& call, std::optional<std::size_t> stub_floor) const {
  const std::size_t cost = size_of(candidate.wire, call);
  if (wants_offload(block, cost, call, stub_floor)) {
    Outcome o = try_offload(block, call);
    if (o.offloaded()) return o;
  }
  return Outcome{std::move(candidate)};
}

bool Optimizer::wants_offload(const offload::Block& block, std::size_t cost, const CallContext& call,
                              std::optional<std::size_t> known_floor) const {
  if (offload_mode_ == OffloadMode::off) return false;
  if (offload_mode_ == OffloadMode::always) return true;
  // The stub's size only adds to the bound: a wire within the block's share
  // is shipped whatever the preview, so the table is built only when needed.
  const double share = kOffloadShare * static_cast<double>(size_of(block.text(), call));
  if (!(static_cast<double>(cost) > share)) return false;
  // The offload wins when the detector gate lets the table stand and the
  // priced stub leaves the wire above the bound. The gate costs most of the
  // table, so the stub is priced first, on the table as it reads before the
  // gate (the very table the gate then passes or drops), and the gate runs
  // only for a stub that would win: the same answer, in either order.
  const std::string marker = measured_marker();
  // The stub is measured only as far as it can go and still leave the wire
  // above the bound: `room` is the largest size that does, so a stub that
  // passes it is not counted to its end.
  const std::size_t room = stub_room(cost, share);
  // Ranking the table's columns counts the distinct cells of the whole
  // block. Under cl100k_base the stub's count has a floor whatever the
  // order of the columns: a stub above the room on that floor is too large
  // in every order, the ranked one included. A floor worked out before the
  // tree was freed is that same floor.
  if (known_floor) {
    if (*known_floor > room) return false;
  } else if (call.native() && dynamic_cast<const Tiktoken*>(counter_.get()) != nullptr) {
    if (const std::optional<std::string>* unranked = block.unranked_preview()) {
      if (!*unranked) return false;
      const std::optional<std::size_t> floor = offload::cl100k_stub_floor(**unranked, marker, *counter_, room);
      if (floor && *floor > room) return false;
    }
  }
  const std::optional<std::string>& preview = block.unchecked_preview();
  if (!preview) return false;
  std::string stub;
  stub.reserve(preview->size() + 1 + marker.size());
  stub.append(*preview).append(1, '\n').append(marker);
  const bool fits = call.native() ? call.count_until_above(stub, room).has_value() : stub.size() <= room;
  if (!fits) return false;
  return block.covering_preview().has_value();
}

std::optional<std::size_t> Optimizer::stub_floor_of_held(offload::Block& block, const CallContext& call) const {
  if (!call.native() || dynamic_cast<const Tiktoken*>(counter_.get()) == nullptr) return std::nullopt;
  offload::StubFloorOfParts floor(*counter_);
  const std::optional<std::optional<std::string>> first =
      block.unranked_preview_lines([&floor](std::string_view lines) { floor.lines(lines); });
  if (!first) return std::nullopt;
  if (!*first) return SIZE_MAX;
  return floor.finish(**first, measured_marker());
}

Outcome Optimizer::try_offload(const offload::Block& block, const CallContext& call) const {
  if (offload_mode_ == OffloadMode::off) return verbatim();
  const std::string_view text = block.text();
  // The stub is known before anything is stored: it is priced, and offered
  // to the caller's check, first, and only an offload that will be used is
  // written.
  std::optional<Offloaded> planned = store_->prospective(block);
  if (!planned) return verbatim();
  const pricing::Priced p = priced(text, planned->stub, call);
  if (const auto* code = std::get_if<NoSaving>(&p))
    return verbatim({*code});
  Outcome::Offloaded off{std::move(planned->stub), std::move(planned->marker), std::get<double>(p)};
  if (!call.uses_offload(off.stub)) {
    off.stored = false;
    return Outcome{std::move(off)};
  }
  if (!store_->put(block, off.marker)) return verbatim();
  if (!store_->covers(off.marker, text)) return verbatim({KeepReason::Detector{}});
  return Outcome{std::move(off)};
}

std::optional<Outcome> Optimizer::offload_behind(std::string_view text, std::string_view shortened,
                                                 const CallContext& call) const {
  if (offload_mode_ == OffloadMode::off) return std::nullopt;
  OffloadResult r = store_->offload(text);
  Offloaded* off = std::get_if<Offloaded>(&r);
  if (!off || !store_->covers(off->marker, text)) return std::nullopt;
  std::string stub(shortened);
  stub.push_back('\n');
  stub.append(off->marker);
  const auto saving = saving_usd(text, stub, call);
  if (!saving) return std::nullopt;
  return Outcome{Outcome::Offloaded{std::move(stub), std::move(off->marker), *saving}};
}

}  // namespace hv
