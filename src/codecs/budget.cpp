/*
 * Implements the decode budget's limit, its growth of decoded text and the memory footprint of a
 * decoded value. The constructor fixes the limit once. take_text charges through take before it
 * grows a string. footprint prices a value tree for take, walking it with its own stack instead of
 * recursion.
 */
#include "codecs/budget.h"
#include "platform/huge_pages.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace hv::codecs {

DecodeBudget::DecodeBudget(std::size_t wire_bytes) noexcept {
  constexpr std::size_t most = std::numeric_limits<std::size_t>::max();
  // Example: a 1000-byte wire gets floor_bytes plus 64000. A wire so long that the product would
  // overflow gets the largest size_t as its limit instead.
  const std::size_t extra =
      wire_bytes > (most - floor_bytes) / bytes_per_wire_byte ? most - floor_bytes : wire_bytes * bytes_per_wire_byte;
  limit_ = floor_bytes + extra;
}

bool DecodeBudget::take_text(std::string& out, std::size_t n) {
  if (!take(n)) return false;
  const std::size_t need = out.size() + n;
  // Example: capacity 16 MiB under a 24 MiB limit grows to 24 MiB rather than 32. A need larger
  // than both still wins.
  if (need > out.capacity()) {
    // Reserving on the string itself would double past the limit; a fresh
    // string takes the exact capacity asked for.
    huge_pages::reserve(out, std::max(need, std::min(2 * out.capacity(), limit_)));
  }
  return true;
}

std::size_t DecodeBudget::footprint(const json::Value& root) noexcept {
  // Most values charged are single cells: no walk for a scalar.
  if (root.is_number() || root.is_string()) return text_footprint(root.text().size());
  if (root.is_scalar()) return sizeof(json::Value);
  std::size_t total = 0;
  std::vector<const json::Value*> todo{&root};
  while (!todo.empty()) {
    const json::Value* v = todo.back();
    todo.pop_back();
    switch (v->kind()) {
      case json::Kind::number:
      case json::Kind::string:
        total += text_footprint(v->text().size());
        break;
      case json::Kind::array:
        total += sizeof(json::Value);
        for (const json::Value& item : v->array_items()) todo.push_back(&item);
        break;
      case json::Kind::object:
        total += sizeof(json::Value);
        for (const json::Member& m : v->members()) {
          total += text_footprint(m.key.size());
          todo.push_back(&m.value);
        }
        break;
      default:
        total += sizeof(json::Value);
    }
  }
  return total;
}

}  // namespace hv::codecs
