#include "codecs/registry.h"

#include <array>

namespace hv::codecs {
namespace {

// Each format joins here, in verification order: HVCOL, HVSHR, HVNEST, HVDOC,
// HVNORM, HVTC, HVGREP, HVREC, HVKV, HVLOG, [dict], [lines], [fl], HVGRP,
// HVTREE, HVLOCK.
constexpr std::array<Decoder, 0> kDecoders{};

}  // namespace

std::span<const Decoder> decoders() noexcept { return kDecoders; }

std::optional<Decoded> decode(std::string_view wire) {
  for (const Decoder& d : kDecoders)
    if (auto r = d.decode(wire)) return r;
  return std::nullopt;
}

}  // namespace hv::codecs
