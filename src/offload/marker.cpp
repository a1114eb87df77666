#include "offload/marker.h"

#include "json/atom.h"
#include "json/reader.h"
#include "platform/digest.h"

namespace hv::offload {

std::string canonical_of(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::string(text);
  // Canonical JSON is never longer than the text it was read from, except
  // for escapes the writer spells longer; the text's size is a close bound.
  std::string out;
  out.reserve(text.size());
  atom::write_canonical(*v, out);
  return out;
}

std::string hash(std::string_view bytes) { return digest::hex_of(bytes); }

std::string marker_for(std::string_view id) {
  std::string m;
  m.reserve(marker_open.size() + id.size() + marker_close.size());
  m.append(marker_open).append(id).append(marker_close);
  return m;
}

namespace {

// The marker id of the opening at `open`, or nothing when the opening is not
// followed by exactly 16 hex digits (either case) and ">>".
std::optional<std::string_view> marker_id_at(std::string_view text, std::size_t open) noexcept {
  const std::size_t from = open + marker_open.size();
  if (text.size() - from < marker_id_len + marker_close.size()) return std::nullopt;
  const std::string_view id = text.substr(from, marker_id_len);
  for (char c : id) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return std::nullopt;
  }
  if (text.substr(from + marker_id_len, marker_close.size()) != marker_close) return std::nullopt;
  return id;
}

}  // namespace

std::optional<std::string_view> embedded_marker_id(std::string_view text) noexcept {
  const std::size_t open = text.find(marker_open);
  if (open == std::string_view::npos) return std::nullopt;
  return marker_id_at(text, open);
}

bool any_marker_id(std::string_view text,
                   const std::function<bool(std::string_view id)>& accepts) {
  for (std::size_t open = text.find(marker_open); open != std::string_view::npos;
       open = text.find(marker_open, open + 1)) {
    if (const auto id = marker_id_at(text, open); id && accepts(*id)) return true;
  }
  return false;
}

}  // namespace hv::offload
