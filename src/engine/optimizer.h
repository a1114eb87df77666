// The engine: decides the fate of one block of tool output. A JSON block is
// tried against the built-in transforms under admission, the price test and
// the detector gate, and the cheapest candidate wins; any other text is
// tried against the text encoders and then the host's proposers. A winner
// may still be offloaded when its wire costs too much, and a block without a
// winner is offered to the offload store; otherwise it stays verbatim with
// the reason it was kept.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "engine/admit.h"
#include "engine/pricing.h"
#include "engine/tokens.h"
#include "engine/transform.h"
#include "offload/store.h"
#include "relevance/prose.h"

namespace hv {

// Why a block was kept verbatim.
struct KeepReason {
  enum class Code : std::uint8_t {
    none = 0,            // nothing was refused, or a refusal was superseded
    refused = 1,         // admission refused a candidate (detail: admit::Refusal)
    no_saving = 2,       // the replacement saves nothing (detail: NoSaving)
    detector = 3,        // the detector gate vetoed, or the store did not cover the content
    duplicate_keys = 4,  // the JSON repeats a key inside an object
  };
  Code code = Code::none;
  std::uint8_t detail = 0;
  std::string_view transform;  // the refused candidate's transform id (refused only)

  friend bool operator==(const KeepReason&, const KeepReason&) = default;
};

// The fate of one block.
struct Outcome {
  struct Compressed {
    std::string wire;
    std::string_view transform;  // a static transform id
    Admission admission;
    double saving_usd;
  };
  struct Offloaded {
    std::string stub;
    std::string marker;
    double saving_usd;
  };
  struct Verbatim {
    KeepReason reason;
  };

  std::variant<Compressed, Offloaded, Verbatim> value;

  const Compressed* compressed() const noexcept { return std::get_if<Compressed>(&value); }
  const Offloaded* offloaded() const noexcept { return std::get_if<Offloaded>(&value); }
  const Verbatim* verbatim() const noexcept { return std::get_if<Verbatim>(&value); }
};

// Model and read count the engine prices with.
struct Pricing {
  std::string model;
  std::uint32_t reads = 1;
};

// Offload modes: 0 never, 1 automatic, any other value always.
inline constexpr std::uint8_t offload_off = 0;
inline constexpr std::uint8_t offload_auto = 1;
inline constexpr std::uint8_t offload_always = 2;

// The engine for one call. Configure it with the builders, then use it from
// one thread; its shared parts (store, counter) may be shared with other
// engines on other threads.
class Optimizer {
 public:
  using TransformList = std::vector<std::unique_ptr<const Transform>>;

  // An engine pricing with `pricing`, the four built-in transforms over a
  // byte counter, its own in-memory store and offload mode automatic.
  Optimizer(Pricing pricing, bool input_rate);
  // Model "claude-sonnet-4-5", one read, input-rate pricing.
  [[nodiscard]] static Optimizer make_default();
  // Returns the built-in transforms in engine order, each over the counter.
  [[nodiscard]] static TransformList built_in_transforms(const CounterHandle& counter);

  Optimizer(Optimizer&&) noexcept = default;
  Optimizer& operator=(Optimizer&&) noexcept = default;

  // Builders. with_counter rebuilds the built-in transforms over the counter
  // in place of the first entries of the transform list.
  Optimizer& with_counter(CounterHandle counter);
  Optimizer& with_shared_store(StoreHandle store);
  Optimizer& with_text_proposer(std::unique_ptr<const TextProposer> proposer);
  // Appends a transform after the built-ins (hosts of the engine and tests).
  Optimizer& with_transform(std::unique_ptr<const Transform> transform);
  // Sets the model when the rate table knows it; otherwise nothing changes.
  Optimizer& set_model(std::string_view name);
  Optimizer& set_offload_mode(std::uint8_t mode) noexcept;
  Optimizer& set_proposers_enabled(bool enabled) noexcept;
  // The prose step and its shrinker; no call of the C interface enables them.
  Optimizer& with_prose(bool enabled) noexcept;
  Optimizer& with_shrinker(std::shared_ptr<const ProseShrinker> shrinker);

  const std::string& model() const noexcept { return model_; }
  std::uint8_t offload_mode() const noexcept { return offload_mode_; }
  const StoreHandle& store() const noexcept { return store_; }
  const CounterHandle& counter() const noexcept { return counter_; }

  // Returns the counter's count of a text. Each distinct text is counted once
  // per engine: the engine measures the block and every wire several times.
  [[nodiscard]] std::size_t count(std::string_view text) const;

  // Decides the fate of a block.
  [[nodiscard]] Outcome compress_block(std::string_view text) const;
  // Decides the fate of a block with the latest user question in view. Until
  // the query-aware split lands this is compress_block; the request rewrite
  // calls it only with the freeze state's cache guard off.
  [[nodiscard]] Outcome compress_block_with_query(std::string_view text, std::string_view query) const {
    static_cast<void>(query);
    return compress_block(text);
  }

  // Returns certificate::certify of a text, reusing the canonical JSON that
  // compress_block wrote for it when it was the last block compressed.
  [[nodiscard]] std::string certify(std::string_view text) const;

  // The price rule with the engine's model, read count and counter: the
  // saving of replacing `before` by `after`, or why there is none.
  [[nodiscard]] pricing::Priced priced(std::string_view before, std::string_view after) const;
  [[nodiscard]] std::optional<double> saving_usd(std::string_view before, std::string_view after) const;

  // Steps of compress_block.
  [[nodiscard]] Outcome try_offload(std::string_view text) const;
  [[nodiscard]] bool wants_offload(std::string_view text, std::size_t cost) const;
  [[nodiscard]] Outcome ship_inline_or_offload(std::string_view text, Outcome::Compressed candidate) const;
  [[nodiscard]] std::optional<Outcome> offload_behind(std::string_view text, std::string_view shortened) const;

 private:
  Outcome compress_json(std::string_view text, const json::Value& value) const;
  // The steps above for a JSON block whose canonical text is known.
  bool wants_offload(std::string_view text, std::size_t cost, const std::string* canonical) const;
  Outcome ship_inline_or_offload(std::string_view text, Outcome::Compressed candidate,
                                 const std::string* canonical) const;
  Outcome compress_text(std::string_view text) const;
  // Size in the counter's unit: tokens when native, else bytes.
  std::size_t size_of(std::string_view text) const;

  TransformList transforms_;
  std::size_t built_ins_;
  std::vector<std::unique_ptr<const TextProposer>> proposers_;
  std::string model_;
  std::uint32_t reads_;
  StoreHandle store_;
  CounterHandle counter_;
  std::shared_ptr<const ProseShrinker> shrinker_;
  bool proposers_enabled_ = true;
  bool input_rate_;
  bool prose_ = false;
  std::uint8_t offload_mode_ = offload_auto;
  // The counter with a memory: the engine measures the block and every wire
  // several times (prices, ranking, the offload rule, the call's report), so
  // each distinct text is counted once. The engine is used by one thread at
  // a time.
  class MemoCounter final : public TokenCounter {
   public:
    explicit MemoCounter(CounterHandle inner) : inner_(std::move(inner)) {}
    std::size_t count(std::string_view text) const override;
    bool native() const override { return inner_->native(); }

   private:
    CounterHandle inner_;
    mutable std::unordered_map<std::string, std::size_t> counts_;  // by text digest
  };
  MemoCounter memo_;
  // The canonical JSON of the last JSON block that had a candidate, keyed by
  // the digest of the block's text.
  mutable std::string canonical_key_;
  mutable std::string canonical_;
};

}  // namespace hv
