// Offload markers: "<<hvload:" + 16 hex digits + ">>", naming offloaded
// content by the first 16 hex digits of the BLAKE3 digest of its canonical
// text.
//
// Returned strings are the caller's; embedded_marker_id views into the text.
// Free functions without state: safe from any number of threads at once.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace hv::offload {

inline constexpr std::string_view marker_open = "<<hvload:";
inline constexpr std::string_view marker_close = ">>";
inline constexpr std::size_t marker_id_len = 16;
inline constexpr std::size_t marker_len = 27;

// Returns the canonical text: canonical JSON when the whole text is JSON,
// otherwise a copy of the text.
[[nodiscard]] std::string canonical_of(std::string_view text);

// Returns the BLAKE3 digest of the bytes as 64 lowercase hex characters.
[[nodiscard]] std::string hash(std::string_view bytes);

// Returns the marker for a marker id.
[[nodiscard]] std::string marker_for(std::string_view id);

// Returns the 16 characters of the marker id of the first marker opening in
// the text (a view into the text), or nothing when that opening is not
// followed by exactly 16 hex digits (either case) and ">>".
[[nodiscard]] std::optional<std::string_view> embedded_marker_id(std::string_view text) noexcept;

// Returns whether `accepts` holds for the id of some well-formed marker in
// the text, trying them in order.
[[nodiscard]] bool any_marker_id(std::string_view text, const std::function<bool(std::string_view id)>& accepts);

}  // namespace hv::offload
