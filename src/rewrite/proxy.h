// The request rewrite: every tool output of a provider request is decided
// once per session (compressed, offloaded or kept) and the decision is
// frozen in the session's FreezeState under the output's content key, so
// that every later request of the conversation carries byte-identical
// replacement text and the provider's prompt cache stays valid.
//
// Threads: any number of rewrites may run at once, also on one freeze state
// (see freeze.h); the request, the engine and the returned list belong to
// one call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/optimizer.h"
#include "json/value.h"
#include "rewrite/freeze.h"

namespace hv {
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

// Returns the offload mode for a value of HV_OFFLOAD_MODE: "always" and
// "off" as they say, automatic for anything else (unset, other case, blanks,
// empty).
[[nodiscard]] OffloadMode offload_mode_of(const char* value) noexcept;

// Returns the reason code a kept outcome is reported with, or nothing for
// KeepReason::None.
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
