// The ordered lists of codecs that the rest of the library walks: the wire
// decoders of verification, the engine's built-in JSON transforms and its
// text encoders. A format joins the library with one entry in each list it
// belongs to, and nowhere else.
//
// Decoded results are the caller's; the lists are static and live until the
// process ends. Every function may run on any number of threads at once.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/transform.h"
#include "json/value.h"

namespace hv::codecs {

using Decoded = std::variant<json::Value, std::string>;

struct Decoder {
  std::string_view format;  // the wire's magic, for tests and diagnostics
  std::optional<Decoded> (*decode)(std::string_view wire);
};

// Returns the decoders in the order verification tries them.
[[nodiscard]] std::span<const Decoder> decoders() noexcept;

// Returns the result of the first decoder that accepts the wire, or nothing.
[[nodiscard]] std::optional<Decoded> decode(std::string_view wire);

// Returns the built-in transforms in engine order: columnar, norm, nested,
// doc. They hold no state, so the list is built once per process (on the
// first call, under thread-safe one-time initialisation) and shared by every
// engine; it lives until the process ends.
[[nodiscard]] std::span<const Transform* const> built_in_transforms();

// Returns the text encoders in the order the engine tries them.
[[nodiscard]] std::span<const TextEncoder> text_encoders() noexcept;

}  // namespace hv::codecs
