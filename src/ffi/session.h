// Sessions of the C interface: what outlives one hv_rewrite call of a
// conversation (the freeze state, the offload store, the resolver name, the
// home of the event log, the proposers flag and the host codec), made from a
// configuration JSON and the host's callbacks.
//
// A session owns its freeze state and shares its store; it borrows the host's
// callbacks and user_data until freed. Any number of rewrites may share it (its
// settings are fixed, the rest locks itself); freeing it must overlap none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/transform.h"
#include "halvorn.h"
#include "json/value.h"
#include "offload/store.h"
#include "rewrite/freeze.h"

struct hv_session {
  std::optional<std::string> resolver;
  std::optional<std::string> home;
  hv::FreezeState freeze;
  hv::StoreHandle store;
  // The store keeps its texts only in this process's memory.
  bool memory_only_store = false;
  hv_codec_fn encode_fn = nullptr;
  hv_codec_fn decode_fn = nullptr;
  void* user_data = nullptr;
  bool proposers = true;
};

namespace hv::ffi {

using Session = ::hv_session;

// Returns the configuration of a session: the parsed text when it is one
// JSON value, otherwise (null pointer, not JSON) an empty object.
[[nodiscard]] json::Value read_config(const std::uint8_t* config, std::size_t len);

// Returns a session over the store with the configuration's keys (a key of
// another type counts as absent, and so does a "home" with a NUL byte) and
// the codec callbacks.
[[nodiscard]] std::unique_ptr<Session> build_session(const json::Value& config, StoreHandle store,
                                                     bool memory_only_store, hv_codec_fn encode_fn,
                                                     hv_codec_fn decode_fn, void* user_data);

// Returns the store a configuration names: the directory of "offload_dir"
// when it is a string without a NUL byte, else memory; and whether it is
// the memory store.
[[nodiscard]] std::pair<StoreHandle, bool> configured_store(const json::Value& config);

// Returns a store over the host's put and get callbacks.
[[nodiscard]] StoreHandle callback_store(hv_put_fn put_fn, hv_get_fn get_fn, void* user_data);

// Calls a host codec callback (or a get callback through an adapter) and
// returns a copy of its result, or nothing for a null result or bytes that
// are not UTF-8. A non-null result with the length left at 0 is empty.
[[nodiscard]] std::optional<std::string> call_codec(hv_codec_fn fn, void* user_data, std::string_view text);

// Returns the session's host codec as a proposer, or null without one.
[[nodiscard]] std::unique_ptr<const TextProposer> host_codec(const Session& session);

}  // namespace hv::ffi
