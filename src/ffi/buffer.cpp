/*
 * Allocates and releases the byte buffers that cross the C interface. A result is either copied
 * into an exact malloc block or grown in a ResultBuffer and handed over without a copy. An empty
 * result returns a static placeholder, which release skips because its length is 0. Input bytes
 * are parsed as JSON.
 */
#include "ffi/buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "json/reader.h"
#include "platform/check.h"
#include "platform/huge_pages.h"

namespace hv::ffi {
namespace {

// Handed out for a zero-length result; hv_free ignores length 0, so it is
// never released.
std::uint8_t empty_placeholder[1];

}  // namespace

std::uint8_t* deliver(std::string_view text, std::size_t* out_len) noexcept {
  // An empty text gets the static placeholder, so no zero-byte malloc is made.
  std::uint8_t* buf = empty_placeholder;
  if (!text.empty()) {
    buf = static_cast<std::uint8_t*>(std::malloc(text.size()));
    HV_CHECK(buf != nullptr);
    std::memcpy(buf, text.data(), text.size());
  }
  if (out_len) *out_len = text.size();
  return buf;
}

ResultBuffer::ResultBuffer(ResultBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ResultBuffer& ResultBuffer::operator=(ResultBuffer&& other) noexcept {
  if (this != &other) {
    // The old buffer is freed before this object takes over other's; the self-move guard keeps
    // data_ from being freed and then kept.
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

ResultBuffer::~ResultBuffer() { std::free(data_); }

void ResultBuffer::reserve(std::size_t bytes) {
  if (bytes <= capacity_) return;
  HV_CHECK(bytes <= static_cast<std::size_t>(PTRDIFF_MAX));
  auto* grown = static_cast<char*>(std::realloc(data_, bytes));
  HV_CHECK(grown != nullptr);
  // The pages past the old end are new: a result of tens of megabytes then
  // faults in a few dozen huge pages.
  huge_pages::advise(grown, bytes);
  data_ = grown;
  capacity_ = bytes;
}

void ResultBuffer::append(const char* p, std::size_t len) {
  if (len == 0) return;
  // The test is a subtraction so that size_ + len cannot overflow. Growth is the largest of size_
  // + len, twice the capacity (capped at PTRDIFF_MAX) and 256: from empty, appending 10 bytes
  // reserves 256; from 256 full, appending 10 reserves 512.
  if (len > capacity_ - size_) {
    HV_CHECK(len <= static_cast<std::size_t>(PTRDIFF_MAX) - size_);
    const std::size_t doubled = std::min(2 * capacity_, static_cast<std::size_t>(PTRDIFF_MAX));
    reserve(std::max({size_ + len, doubled, std::size_t{256}}));
  }
  std::memcpy(data_ + size_, p, len);
  size_ += len;
}

std::uint8_t* deliver(ResultBuffer&& text, std::size_t* out_len) noexcept {
  if (out_len) *out_len = text.size_;
  if (text.size_ == 0) return empty_placeholder;
  // Cutting a buffer down keeps it where it is.
  char* cut = text.size_ < text.capacity_ ? static_cast<char*>(std::realloc(text.data_, text.size_)) : text.data_;
  auto* buf = reinterpret_cast<std::uint8_t*>(cut != nullptr ? cut : text.data_);
  // The block now belongs to the host, so the destructor must not free it.
  text.data_ = nullptr;
  text.size_ = text.capacity_ = 0;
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
  // Length 0 marks the placeholder, which was never allocated.
  if (ptr == nullptr || len == 0) return;
  std::free(ptr);
}

std::optional<json::Value> read_input(const std::uint8_t* input, std::size_t len) {
  if (input == nullptr) return std::nullopt;
  return json::parse(std::string_view(reinterpret_cast<const char*>(input), len));
}

}  // namespace hv::ffi
