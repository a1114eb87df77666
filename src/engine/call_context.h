// The working state of one call of the engine, which the engine's caller
// makes and hands to every step of the call.
//
// A context shares its engine's counter, borrows the block text it was made
// for, and owns what it keeps (canonical_for() points into it). One thread at a
// time per context, const calls included: they fill its count cache.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/tokens.h"
#include "platform/huge_pages.h"

namespace hv {

class Optimizer;

// The working state of one call of the engine: the token count of every
// text measured so far (the engine measures a block and each wire several
// times: prices, ranking, the offload rule, the call's report) and the
// canonical JSON of each JSON block compressed. It only saves work: every
// result is the same with a fresh context. Use one context per call, from
// one thread.
//
// It may also carry the caller's offload check, which decides what the
// store receives, and nothing else: see check_offloads.
class CallContext final : public TokenCounter {
 public:
  // Given the stub that would replace the block, whether the caller will use
  // an offload.
  using OffloadCheck = std::function<bool(std::string_view stub)>;

  explicit CallContext(const Optimizer& engine);
  // A context for the calls about one block: the block's count and
  // canonical JSON are kept by the identity of its text (its address and
  // length) instead of a digest, so the block is never hashed for them.
  // Requires: the block's text stays alive and unchanged while the context
  // is in use.
  CallContext(const Optimizer& engine, std::string_view block);

  // Returns the engine counter's count of a text, counting each distinct
  // text once.
  std::size_t count(std::string_view text) const override;
  // Returns the count when it is at most `ceiling`, else nothing, from the
  // counts kept where it can; an exact count it learns is kept like
  // count()'s. The block is always counted whole.
  std::optional<std::size_t> count_until_above(std::string_view text, std::size_t ceiling) const override;
  bool native() const override { return native_; }
  bool adds_across_lines() const override { return inner_->adds_across_lines(); }
  // Keeps a count worked out by the caller, as count() keeps those it
  // counts.
  void learn(std::string_view text, std::size_t n) const override;

  // Returns the canonical JSON kept for a block (which may be the block
  // itself), or nothing.
  [[nodiscard]] std::optional<std::string_view> canonical_for(std::string_view block) const;
  void keep_canonical(std::string_view block, huge_pages::String canonical);
  // Keeps that a block is its own canonical JSON.
  void keep_canonical_is_block(std::string_view block) { keep_canonical(block, huge_pages::String()); }

  // Sets the check that the engine asks, once an offload of a block has
  // passed the price test and before anything is stored, whether the caller
  // will use it. An offload the check declines is not stored; the engine
  // returns it all the same (Outcome::Offloaded with `stored` false), so the
  // outcome is the one the caller would have had. Without a check every
  // offload is stored.
  void check_offloads(OffloadCheck check) { offload_check_ = std::move(check); }
  // Whether the caller will use an offload behind `stub`.
  [[nodiscard]] bool uses_offload(std::string_view stub) const { return !offload_check_ || offload_check_(stub); }

 private:
  // Whether text is the very text of the block the context was made for.
  bool is_block(std::string_view text) const noexcept {
    return block_.data() != nullptr && text.data() == block_.data() && text.size() == block_.size();
  }

  CounterHandle inner_;
  bool native_;
  std::string_view block_;
  mutable std::optional<std::size_t> block_count_;
  // Canonical JSON is never empty: an empty one kept stands for the block.
  std::optional<huge_pages::String> block_canonical_;
  mutable std::unordered_map<std::string, std::size_t> counts_;  // by text digest
  std::unordered_map<std::string, huge_pages::String> canonicals_;  // by block digest
  OffloadCheck offload_check_;
};

}  // namespace hv
