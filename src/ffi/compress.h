// The block compression call behind hv_compress, and the engine every call of
// the C interface that compresses builds.
//
// Engines and result texts are the caller's. Safe from any number of threads
// at once: calls share only the process-wide tokenizer and a given store, which
// locks itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/optimizer.h"
#include "json/value.h"

namespace hv::ffi {

// Returns a fresh engine: the default engine counting cl100k_base tokens with
// the process-wide tokenizer, its own in-memory store, offload automatic.
[[nodiscard]] Optimizer optimizer();
// The same engine over a store shared with others (a session's).
[[nodiscard]] Optimizer optimizer(StoreHandle store);

// Returns the compact result text of hv_compress for a parsed input as the
// C interface's result buffer (see deliver), its length through out_len:
// the compressed, offloaded or verbatim result, or the error object for an
// input without a string "block".
[[nodiscard]] std::uint8_t* compress(const json::Value& input, std::size_t* out_len);

}  // namespace hv::ffi
