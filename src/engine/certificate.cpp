#include "engine/certificate.h"

#include <optional>
#include <variant>

#include "json/atom.h"
#include "codecs/registry.h"
#include "offload/marker.h"
#include "platform/digest.h"

namespace hv::certificate {

std::string hash(std::string_view bytes) { return digest::hex_of(bytes); }

std::string canonical(std::string_view text) { return offload::canonical_of(text); }

std::string certify(std::string_view text) { return hash(canonical(text)); }

bool verify(std::string_view wire, std::string_view certificate) {
  // A stub verifies by its marker. A marker may also stand inside content
  // that merely quotes one (an agent reading its own logs), so a marker
  // whose id the certificate does not begin with decides nothing: the wire
  // is then judged by its content.
  if (offload::any_marker_id(wire, [&](std::string_view id) { return certificate.starts_with(id); })) return true;

  std::string text;
  if (std::optional<codecs::Decoded> decoded = codecs::decode(wire)) {
    if (const json::Value* v = std::get_if<json::Value>(&*decoded))
      text = atom::canonicalize(*v);
    else
      text = canonical(std::get<std::string>(*decoded));
  } else {
    text = canonical(wire);
  }
  return certificate.size() == 64 && hash(text) == certificate;
}

}  // namespace hv::certificate
