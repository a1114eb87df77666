// The engine: decides the fate of one block of tool output. A JSON block is
// tried against the built-in transforms under admission, the price test and
// the detector gate, and the cheapest candidate wins; any other text is
// tried against the text encoders and then the host's proposers. A winner
// may still be offloaded when its wire costs too much, and a block without a
// winner is offered to the offload store; otherwise it stays verbatim with
// the reason it was kept.
//
// Outcomes are the caller's; an engine owns its proposers and added transforms,
// and shares the rest. Once built, any number of threads may call its const
// members at once, but none beside a builder.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/tokens.h"
#include "core/transform.h"
#include "engine/call_context.h"
#include "engine/outcome.h"
#include "engine/pricing.h"
#include "offload/block.h"
#include "offload/store.h"
#include "relevance/embedder.h"
#include "relevance/prose.h"

namespace hv {

// Model and read count the engine prices with.
struct Pricing {
  std::string model;
  std::uint32_t reads = 1;
};

// When the engine offloads a block to its store.
enum class OffloadMode : std::uint8_t {
  off = 0,        // never
  automatic = 1,  // a block without a winner; a winner only when its wire costs more than
                  // 0.45 of the block plus the stub that would replace it
  always = 2,     // whenever the store takes the block and its stub saves money
};

// The engine: its configuration, fixed once built. Build it with the
// builders, then call it from any number of threads at once; each call keeps
// its own state in a CallContext (the overloads without one use a fresh
// context). Its shared parts (store, counter, embedder) may be shared
// with other engines.
class Optimizer {
 public:
  // An engine pricing with `pricing`, the built-in transforms, a byte
  // counter, its own in-memory store, the distilled embedder and offload mode
  // automatic.
  Optimizer(Pricing pricing, bool input_rate);
  // The same over a counter and a store that may be shared with other
  // engines. Requires: neither is null.
  Optimizer(Pricing pricing, bool input_rate, CounterHandle counter, StoreHandle store);
  // Model "claude-sonnet-4-5", one read, input-rate pricing.
  [[nodiscard]] static Optimizer make_default();
  // The same over the given counter and store.
  [[nodiscard]] static Optimizer make_default(CounterHandle counter, StoreHandle store);

  Optimizer(Optimizer&&) noexcept = default;
  Optimizer& operator=(Optimizer&&) noexcept = default;

  // Builders. The transforms measure with the counter of each call, which
  // counts with the engine's counter: with_counter changes what they count
  // with too.
  Optimizer& with_counter(CounterHandle counter);
  Optimizer& with_shared_store(StoreHandle store);
  // Replaces the embedder that ranks rows for the query-aware split.
  // Requires: not null.
  Optimizer& with_embedder(std::shared_ptr<const Embedder> embedder);
  Optimizer& with_text_proposer(std::unique_ptr<const TextProposer> proposer);
  // Appends a transform after the built-ins (hosts of the engine and tests).
  Optimizer& with_transform(std::unique_ptr<const Transform> transform);
  // Sets the model when the rate table knows it; otherwise nothing changes.
  Optimizer& set_model(std::string_view name);
  Optimizer& set_offload_mode(OffloadMode mode) noexcept;
  Optimizer& set_proposers_enabled(bool enabled) noexcept;
  // The prose step and its shrinker; no call of the C interface enables them.
  Optimizer& with_prose(bool enabled) noexcept;
  Optimizer& with_shrinker(std::shared_ptr<const ProseShrinker> shrinker);

  const std::string& model() const noexcept { return model_; }
  OffloadMode offload_mode() const noexcept { return offload_mode_; }
  const StoreHandle& store() const noexcept { return store_; }
  const CounterHandle& counter() const noexcept { return counter_; }
  const std::shared_ptr<const Embedder>& embedder() const noexcept { return embedder_; }

  // Returns the counter's count of a text.
  [[nodiscard]] std::size_t count(std::string_view text) const { return counter_->count(text); }

  // Decides the fate of a block.
  [[nodiscard]] Outcome compress_block(std::string_view text) const;
  [[nodiscard]] Outcome compress_block(std::string_view text, CallContext& call) const;
  // Decides the fate of a block with the latest user question in view. A
  // JSON array of at least 8 rows is split: the rows most relevant to the
  // query stay inline (as an HVCOL table, or canonical JSON), the rest go to
  // the store behind one marker. Whenever the split does not apply, or one of
  // its steps fails, the result is compress_block's. The request rewrite
  // calls it only with the freeze state's cache guard off.
  [[nodiscard]] Outcome compress_block_with_query(std::string_view text, std::string_view query) const;
  [[nodiscard]] Outcome compress_block_with_query(std::string_view text, std::string_view query,
                                                  CallContext& call) const;

  // Returns certificate::certify of a text, reusing the canonical JSON that
  // compress_block wrote for it under the same context.
  [[nodiscard]] std::string certify(std::string_view text, const CallContext& call) const;

  // The price rule with the engine's model, read count and counter: the
  // saving of replacing `before` by `after`, or why there is none.
  [[nodiscard]] pricing::Priced priced(std::string_view before, std::string_view after) const;
  [[nodiscard]] std::optional<double> saving_usd(std::string_view before, std::string_view after) const;
  [[nodiscard]] pricing::Priced priced(std::string_view before, std::string_view after,
                                       const CallContext& call) const;
  [[nodiscard]] std::optional<double> saving_usd(std::string_view before, std::string_view after,
                                                 const CallContext& call) const;

 private:
  // Steps of compress_block. Each takes the block's value, canonical text
  // and content table from the offload::Block worked out once for the call.
  //
  // Offers the block to the store: offloaded when the store takes it and its
  // stub saves money (stored only when the call's check agrees), else
  // verbatim with why not.
  Outcome try_offload(const offload::Block& block, const CallContext& call) const;
  // Whether a winner whose wire costs `cost` is offloaded rather than
  // shipped inline; `known_floor`, when given, is stub_floor_of_held().
  bool wants_offload(const offload::Block& block, std::size_t cost, const CallContext& call,
                     std::optional<std::size_t> known_floor = std::nullopt) const;
  // A floor of the cl100k_base count of the block's offload stub in any
  // order of its table's columns (offload::cl100k_stub_floor), worked out
  // from the block's value before it is freed without holding the table or
  // counting its distinct cells; SIZE_MAX when there is no table, nothing
  // when it cannot tell or the counter is another.
  std::optional<std::size_t> stub_floor_of_held(offload::Block& block, const CallContext& call) const;
  // The candidate, or the block's offload when it is wanted and happens.
  Outcome ship_inline_or_offload(const offload::Block& block, Outcome::Compressed candidate,
                                 const CallContext& call, std::optional<std::size_t> stub_floor = std::nullopt) const;
  // The block offloaded behind a shortened text of it in place of the
  // store's preview, or nothing (the prose step).
  std::optional<Outcome> offload_behind(std::string_view text, std::string_view shortened,
                                        const CallContext& call) const;

  // Takes the block's parsed value, which it may free on the way.
  Outcome compress_json(std::string_view text, json::Value& value, CallContext& call,
                        bool text_is_canonical = false) const;
  Outcome compress_text(std::string_view text, const CallContext& call) const;
  // The transforms in engine order: the built-ins, then those added.
  std::size_t transform_count() const noexcept { return built_ins_.size() + added_.size(); }
  const Transform& transform(std::size_t i) const noexcept {
    return i < built_ins_.size() ? *built_ins_[i] : *added_[i - built_ins_.size()];
  }
  // The query-aware split of a parsed block, or nothing when it does not
  // apply or a step fails.
  std::optional<Outcome> try_relevance_split(std::string_view text, const json::Value& value,
                                             std::string_view query, const CallContext& call) const;
  // Size in the counter's unit: tokens when native, else bytes.
  std::size_t size_of(std::string_view text, const CallContext& call) const;

  std::span<const Transform* const> built_ins_;  // shared by every engine
  std::vector<std::unique_ptr<const Transform>> added_;
  std::vector<std::unique_ptr<const TextProposer>> proposers_;
  std::string model_;
  std::uint32_t reads_;
  StoreHandle store_;
  CounterHandle counter_;
  std::shared_ptr<const Embedder> embedder_;
  std::shared_ptr<const ProseShrinker> shrinker_;
  bool proposers_enabled_ = true;
  bool input_rate_;
  bool prose_ = false;
  OffloadMode offload_mode_ = OffloadMode::automatic;
};

}  // namespace hv
