// Result buffers of the C interface: exactly sized, owned by the host until
// it hands them back to hv_free with their length.
// Safe from any number of threads at once; a buffer may be released on any
// thread. Parsed input is the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "json/value.h"

namespace hv::ffi {

// A text built in place in a buffer of the C interface, which deliver hands
// to the host as it is: a large result is never copied once more on its
// way out. Grows by realloc, which moves a large buffer by remapping it.
// One thread at a time per buffer.
class ResultBuffer {
 public:
  ResultBuffer() = default;
  ResultBuffer(ResultBuffer&& other) noexcept;
  ResultBuffer& operator=(ResultBuffer&& other) noexcept;
  ResultBuffer(const ResultBuffer&) = delete;
  ResultBuffer& operator=(const ResultBuffer&) = delete;
  ~ResultBuffer();

  // Makes room for `bytes` in all without a further allocation.
  void reserve(std::size_t bytes);
  void append(const char* p, std::size_t len);
  void append(std::string_view s) { append(s.data(), s.size()); }
  void push_back(char c) { append(&c, 1); }

  [[nodiscard]] std::string_view view() const noexcept { return {data_, size_}; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  [[nodiscard]] char back() const noexcept { return data_[size_ - 1]; }

 private:
  friend std::uint8_t* deliver(ResultBuffer&& text, std::size_t* out_len) noexcept;

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Hands the text's own buffer to the host, cut to the text's length, and
// stores the length through out_len when it is not null; leaves the text
// empty. Never null: an empty text is deliver's empty result.
std::uint8_t* deliver(ResultBuffer&& text, std::size_t* out_len) noexcept;

// Copies text into a new buffer of exactly its length, stores the length
// through out_len when it is not null, and returns the buffer. Never null.
std::uint8_t* deliver(std::string_view text, std::size_t* out_len) noexcept;

// Returns a zero-filled buffer of size bytes, or null for size 0.
std::uint8_t* allocate_zeroed(std::size_t size) noexcept;

// Releases a buffer from deliver or allocate_zeroed; ignores null and length 0.
void release(std::uint8_t* ptr, std::size_t len) noexcept;

// Parses an input text of the C interface; a null pointer is not JSON.
std::optional<json::Value> read_input(const std::uint8_t* input, std::size_t len);

}  // namespace hv::ffi
