#include "ffi/buffer.h"

#include <cstdlib>
#include <cstring>

#include "json/reader.h"
#include "platform/check.h"

namespace hv::ffi {
namespace {

// Handed out for a zero-length result; hv_free ignores length 0, so it is
// never released.
std::uint8_t empty_placeholder[1];

}  // namespace

std::uint8_t* deliver(std::string_view text, std::size_t* out_len) noexcept {
  std::uint8_t* buf = empty_placeholder;
  if (!text.empty()) {
    buf = static_cast<std::uint8_t*>(std::malloc(text.size()));
    HV_CHECK(buf != nullptr);
    std::memcpy(buf, text.data(), text.size());
  }
  if (out_len) *out_len = text.size();
  return buf;
}

std::uint8_t* allocate_zeroed(std::size_t size) noexcept {
  if (size == 0) return nullptr;
  HV_CHECK(size <= static_cast<std::size_t>(PTRDIFF_MAX));
  auto* buf = static_cast<std::uint8_t*>(std::calloc(size, 1));
  HV_CHECK(buf != nullptr);
  return buf;
}

void release(std::uint8_t* ptr, std::size_t len) noexcept {
  if (ptr == nullptr || len == 0) return;
  std::free(ptr);
}

std::optional<json::Value> read_input(const std::uint8_t* input, std::size_t len) {
  if (input == nullptr) return std::nullopt;
  return json::parse(std::string_view(reinterpret_cast<const char*>(input), len));
}

}  // namespace hv::ffi
