#include "codecs/registry.h"

#include <array>

#include "codecs/columnar.h"

namespace hv::codecs {
namespace {

// Adapts a format's own decode (a JSON value or a text) to the list's type.
template <auto Decode>
std::optional<Decoded> as_decoded(std::string_view wire) {
  if (auto r = Decode(wire)) return Decoded(std::move(*r));
  return std::nullopt;
}

// Each format joins here, in verification order: HVCOL, HVSHR, HVNEST, HVDOC,
// HVNORM, HVTC, HVGREP, HVREC, HVKV, HVLOG, [dict], [lines], [fl], HVGRP,
// HVTREE, HVLOCK.
constexpr std::array kDecoders{
    Decoder{columnar::magic, &as_decoded<&columnar::decode>},
};

}  // namespace

std::span<const Decoder> decoders() noexcept { return kDecoders; }

std::optional<Decoded> decode(std::string_view wire) {
  for (const Decoder& d : kDecoders)
    if (auto r = d.decode(wire)) return r;
  return std::nullopt;
}

}  // namespace hv::codecs
