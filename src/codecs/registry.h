// The ordered list of wire decoders that verification walks. A wire is
// decoded by the first format that accepts it; formats that hold JSON give a
// value, the text formats give the text they stand for.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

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

}  // namespace hv::codecs
