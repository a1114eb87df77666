// The request rewrite: every tool output of a provider request is decided
// once per session (compressed, offloaded or kept) and the decision is
// frozen in the session's FreezeState under the output's content key, so
// that every later request of the conversation carries byte-identical
// replacement text and the provider's prompt cache stays valid.
//
// Threads: any number of rewrites may run at once, also on one freeze state
// (see freeze.h); the request, the engine and the returned list belong to
// one call. The request is rewritten in place and stays the caller's, as do
// the returned texts and statistics.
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

// Rewrites the request in place and returns one BlockStat per output
// rewritten or replayed, or kept with a reason code for the first time, in
// the order the shaper visited them. Sets the engine's offload mode; reads
// HV_OFFLOAD_MODE once, and only when a resolver tool can read offloads.
[[nodiscard]] std::vector<BlockStat> rewrite(json::Value& request, Optimizer& engine, const Config& config,
                                             FreezeState& state);

namespace detail {

// The rewrite closure that rewrite() hands to the shaper, on its own: the
// one way below rewrite() into the decision for a single output, with
// settings that rewrite() works out from the request and the environment
// (the resolver, the offload mode, the output's age) given directly.

// What the rewrite closure sees for one request.
struct Context {
  const Optimizer& engine;
  std::optional<std::string_view> query;  // the latest question
  bool resolver_present;                  // offloads may ship
  std::string_view resolver;              // the name the resolver note gives
  FreezeState& state;
  std::vector<BlockStat>& stats;          // what the closure reports is appended here
};

// Decides one tool output of the given age (or replays its frozen decision)
// and returns its replacement, or nothing to leave it.
[[nodiscard]] std::optional<std::string> rewrite_output(const Context& ctx, std::string_view text, std::uint32_t age);

}  // namespace detail

}  // namespace proxy
}  // namespace hv
