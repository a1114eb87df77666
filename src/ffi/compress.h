// The block compression call behind hv_compress, and the engine every call of
// the C interface that compresses builds.
//
// Engines and result texts are the caller's. Safe from any number of threads
// at once: calls share only the process-wide tokenizer and a given store, which
// locks itself.
#pragma once

#include <string>

#include "engine/optimizer.h"
#include "json/value.h"

namespace hv::ffi {

// Returns a fresh engine: the default engine counting cl100k_base tokens with
// the process-wide tokenizer, its own in-memory store, offload automatic.
[[nodiscard]] Optimizer optimizer();
// The same engine over a store shared with others (a session's).
[[nodiscard]] Optimizer optimizer(StoreHandle store);

// Returns the compact result text of hv_compress for a parsed input: the
// compressed, offloaded or verbatim result, or the error object for an
// input without a string "block".
[[nodiscard]] std::string compress(const json::Value& input);

}  // namespace hv::ffi
