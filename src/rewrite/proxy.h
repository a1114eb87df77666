// The request rewrite and its per-session freeze state. Every tool output of
// a provider request is decided once per session (compressed, offloaded or
// kept) and the decision is frozen under the output's content key, so that
// every later request of the conversation carries byte-identical replacement
// text and the provider's prompt cache stays valid.
//
// Threads: any number of rewrites may share one FreezeState. Its three
// tables each have their own reader-writer lock, held for one lookup,
// insertion or clearing, never together and never while a block is
// compressed, counted or priced.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/optimizer.h"
#include "json/value.h"
#include "platform/digest.h"

namespace hv {

// Content key of a tool output: the BLAKE3 digest of its text exactly as
// the shaper hands it over (never its canonical form). The tables are keyed
// by its first 16 hex digits; the full digest rides along in Frozen, so two
// outputs that share those digits are never taken for one another.
struct ContentKey {
  digest::Digest digest;

  // The first eight bytes, big-endian: the 16 hex digits as a number.
  [[nodiscard]] std::uint64_t id() const noexcept;
  // The 16 lowercase hex digits.
  [[nodiscard]] std::string hex() const;
};

// Returns the content key of a tool output text.
[[nodiscard]] ContentKey content_key(std::string_view text) noexcept;

// The decision frozen for one content key. Immutable once stored; shared by
// reference count so a lookup releases its lock before the texts are copied.
struct Frozen {
  std::string replacement;  // the wire, or the stub with the resolver note; empty when kept
  std::string transform;    // the transform id, "offload"; empty when kept
  std::string cert;         // certificate of the block; empty when kept
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  double saving_usd = 0.0;
  std::uint64_t atoms = 0;
  bool rewritten = false;   // false: the output is kept as it is
  bool is_inline = true;    // false: the output was offloaded
  digest::Digest digest{};  // the full content digest (set by FreezeState::store)
};

// What a rewrite reports for one output it rewrote or replayed, or kept with
// a reason code for the first time.
struct BlockStat {
  std::string key;          // the content key's 16 hex digits
  std::string transform;    // the transform id, "offload", or "kept"
  std::string cert;         // empty when kept
  std::string kept_reason;  // empty when rewritten
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  double saving_usd = 0.0;
  std::uint64_t atoms = 0;
  bool is_inline = true;
  bool first_seen = false;
};

// A session's frozen decisions and the keys already reported.
class FreezeState {
 public:
  // Offloads of outputs younger than this many assistant turns are deferred
  // while the cache guard is off.
  static constexpr std::uint32_t default_min_age = 4;

  // Empty tables, minimum age 4, cache guard on (every session of the C
  // interface).
  FreezeState() : FreezeState(default_min_age, true) {}
  FreezeState(std::uint32_t min_age, bool cache_guard);
  FreezeState(const FreezeState&) = delete;
  FreezeState& operator=(const FreezeState&) = delete;

  std::uint32_t min_age() const noexcept { return min_age_; }
  bool cache_guard() const noexcept { return cache_guard_; }

  // Empties the frozen map when it holds at least max_frozen entries, then
  // the booked set and then the kept set when they hold at least max_keys.
  void bound(std::uint64_t max_frozen, std::uint64_t max_keys);
  // Returns the decision stored under the key's 16 hex digits (whatever its
  // full digest), or null.
  [[nodiscard]] std::shared_ptr<const Frozen> find(const ContentKey& key) const;
  // Stores a decision under the key, replacing any entry there.
  void store(const ContentKey& key, Frozen frozen);
  // Books the key as reported rewritten; returns whether it was new.
  [[nodiscard]] bool book_once(const ContentKey& key);
  // Marks the key as reported kept; returns whether it was new.
  [[nodiscard]] bool keep_once(const ContentKey& key);

  // Table sizes (tests and bounds).
  [[nodiscard]] std::size_t frozen_size() const;
  [[nodiscard]] std::size_t booked_size() const;
  [[nodiscard]] std::size_t kept_size() const;

 private:
  // Keys come from the tool outputs, which whoever feeds the agent controls:
  // a per-table random seed keeps them from being ground into one bucket.
  struct SeededHash {
    std::uint64_t seed;
    std::size_t operator()(std::uint64_t id) const noexcept;
  };
  using FrozenMap = std::unordered_map<std::uint64_t, std::shared_ptr<const Frozen>, SeededHash>;
  using KeySet = std::unordered_set<std::uint64_t, SeededHash>;

  mutable std::shared_mutex frozen_mu_;
  FrozenMap frozen_;
  mutable std::shared_mutex booked_mu_;
  KeySet booked_;
  mutable std::shared_mutex kept_mu_;
  KeySet kept_;
  std::uint32_t min_age_;
  bool cache_guard_;
};

namespace proxy {

// Limits hv_rewrite applies before every rewrite.
inline constexpr std::uint64_t max_frozen = 100000;
inline constexpr std::uint64_t max_keys = 500000;

// How the session lets a rewrite offload.
struct Config {
  // The session's resolver tool name. When set (even empty) the request's
  // own tool list is not searched; an empty name offloads nothing.
  std::optional<std::string> resolver;
  // The session's store keeps its texts only in memory, where no resolver
  // tool can read them back: nothing is offloaded.
  bool memory_only_store = false;
};

// Returns the offload mode for a value of HV_OFFLOAD_MODE: "always" 2, "off"
// 0, and 1 for anything else (unset, other case, blanks, empty).
[[nodiscard]] std::uint8_t offload_mode_of(const char* value) noexcept;

// Returns the reason code a kept outcome is reported with, or nothing for
// keep reason 0.
[[nodiscard]] std::optional<std::string_view> reason_code(const KeepReason& reason) noexcept;

// Returns the text that follows an offload stub: a line feed and one
// bracketed line telling the model how to read the output back.
[[nodiscard]] std::string resolver_note(std::string_view resolver);

// Marks the key kept and, when it was not yet, appends a kept BlockStat with
// the reason code and counts.
void push_kept(std::vector<BlockStat>& stats, FreezeState& state, const ContentKey& key, std::string_view reason,
               std::uint64_t input_tokens, std::uint64_t atoms);

// What the rewrite closure sees for one request.
struct Context {
  const Optimizer& engine;
  std::optional<std::string_view> query;  // the latest question
  bool resolver_present;                  // offloads may ship
  std::string_view resolver;              // the name the resolver note gives
  FreezeState& state;
  std::vector<BlockStat>& stats;
};

// The rewrite closure: decides one tool output of the given age (or replays
// its frozen decision) and returns its replacement, or nothing to leave it.
[[nodiscard]] std::optional<std::string> rewrite_output(const Context& ctx, std::string_view text, std::uint32_t age);

// Rewrites the request in place and returns one BlockStat per output
// rewritten or replayed, or kept with a reason code for the first time, in
// the order the shaper visited them. Sets the engine's offload mode; reads
// HV_OFFLOAD_MODE once, and only when a resolver tool can read offloads.
[[nodiscard]] std::vector<BlockStat> rewrite(json::Value& request, Optimizer& engine, const Config& config,
                                             FreezeState& state);

}  // namespace proxy
}  // namespace hv
