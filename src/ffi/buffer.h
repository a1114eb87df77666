// Result buffers of the C interface: exactly sized, owned by the host until
// it hands them back to hv_free with their length.
// Safe from any number of threads at once; a buffer may be released on any
// thread. Parsed input is the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "json/value.h"

namespace hv::ffi {

// Copies text into a new buffer of exactly its length, stores the length
// through out_len when it is not null, and returns the buffer. Never null.
std::uint8_t* deliver(std::string_view text, std::size_t* out_len) noexcept;

// Returns a zero-filled buffer of size bytes, or null for size 0.
std::uint8_t* allocate_zeroed(std::size_t size) noexcept;

// Releases a buffer from deliver or allocate_zeroed; ignores null and length 0.
void release(std::uint8_t* ptr, std::size_t len) noexcept;

// Parses an input text of the C interface; a null pointer is not JSON.
std::optional<json::Value> read_input(const std::uint8_t* input, std::size_t len);

}  // namespace hv::ffi
