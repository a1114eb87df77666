// The per-session freeze state of the request rewrite: the decision frozen
// for each distinct tool output, keyed by its content key, and the keys
// already reported. The session owns one; every rewrite of the session reads
// and fills it.
//
// Threads: any number of rewrites may share one FreezeState. Its three
// tables each have their own reader-writer lock, held for one lookup,
// insertion or clearing, never together and never while a block is
// compressed, counted or priced. A lookup hands back a shared handle, so the
// decision it finds stays valid after the lock (and any later clearing);
// everything else returned here is a plain value of the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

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

}  // namespace hv
