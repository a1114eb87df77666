// The one bound on what a wire may decode to. Every decoder that builds a
// value or a text from a wire charges what it builds to a DecodeBudget as the
// output grows, and refuses the wire once the budget is spent: a few bytes of
// wire (a constant column, a dictionary reference, a pad, a repeated line)
// can otherwise stand for gigabytes of output. The engine decodes its own
// wires under the same bound, so it never offers a wire that verification
// would refuse.
//
// A DecodeBudget belongs to one decode, on one thread; footprint() and
// text_footprint() are pure and safe from any thread.
#pragma once

#include <cstddef>
#include <string>

#include "json/value.h"

namespace hv::codecs {

class DecodeBudget {
 public:
  // Output every wire may decode to, however short.
  static constexpr std::size_t floor_bytes = std::size_t{24} << 20;
  // Further output allowed per byte of wire.
  static constexpr std::size_t bytes_per_wire_byte = 64;

  // A budget for a wire of `wire_bytes` bytes.
  explicit DecodeBudget(std::size_t wire_bytes) noexcept;

  // Charges n bytes of output; returns false once the total has passed the
  // limit, and from then on for every later charge.
  [[nodiscard]] bool take(std::size_t n) noexcept {
    if (n > limit_ - used_) {
      used_ = limit_;
      spent_ = true;
    } else {
      used_ += n;
    }
    return !spent_;
  }
  // Charges the footprint of a value (see footprint()).
  [[nodiscard]] bool take(const json::Value& v) noexcept { return take(footprint(v)); }
  // Charges n bytes about to be appended to a decoded text and makes room
  // for them in out; returns false, and leaves out as it was, once the
  // budget is spent. Room grows by doubling but never past the limit, so a
  // text refused at the bound has held at most one and a half times the
  // limit while it grew, not three.
  [[nodiscard]] bool take_text(std::string& out, std::size_t n);

  std::size_t used() const noexcept { return used_; }
  std::size_t limit() const noexcept { return limit_; }

  // Returns the bytes a decoded value holds in memory: one value slot per
  // value and per object key, plus the bytes of every string, key and number
  // text that does not fit inline. Decoders charge it once per copy they
  // make; the walk uses no recursion.
  [[nodiscard]] static std::size_t footprint(const json::Value& v) noexcept;
  // Returns the footprint of one string or number text.
  [[nodiscard]] static std::size_t text_footprint(std::size_t bytes) noexcept {
    return sizeof(json::Value) + (bytes > json::Str::kInline ? bytes + 1 : 0);
  }

 private:
  std::size_t limit_;
  std::size_t used_ = 0;
  bool spent_ = false;
};

}  // namespace hv::codecs
