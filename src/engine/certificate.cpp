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
  if (auto id = offload::embedded_marker_id(wire)) return certificate.substr(0, id->size()) == *id;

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
