// Output staging for the JSON writers: single characters and short runs go
// into a fixed local buffer that is appended to the destination string
// (a std::string or a huge_pages::String) or handed to a sink in large
// pieces, which keeps per-character work to a store and a compare.
//
// A buffer writes into the caller's string (or sink), which must outlive it;
// one thread at a time per buffer, distinct buffers are independent.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/huge_pages.h"

namespace hv::json::detail {

class OutBuffer {
 public:
  // Receives the output in pieces, in order; a piece lives only for the call.
  using Sink = void (*)(void* context, std::string_view piece);

  explicit OutBuffer(std::string& dst) noexcept : dst_(&dst) {}
  explicit OutBuffer(huge_pages::String& dst) noexcept : mapped_dst_(&dst) {}
  OutBuffer(Sink sink, void* context) noexcept : sink_(sink), context_(context) {}
  OutBuffer(const OutBuffer&) = delete;
  OutBuffer& operator=(const OutBuffer&) = delete;
  ~OutBuffer() { flush(); }

  void put(char c) {
    if (n_ == kSize) flush();
    buf_[n_++] = c;
  }
  void append(const char* p, std::size_t len) {
    if (len > kSize - n_) {
      flush();
      if (len > kSize / 2) {
        emit(p, len);
        return;
      }
    }
    std::memcpy(buf_ + n_, p, len);
    n_ += len;
  }
  void append(std::string_view s) { append(s.data(), s.size()); }
  // Room for len <= 64 bytes at the end of the staged output, for a writer
  // that stores a fixed-size step before it knows how much of it belongs;
  // commit() then takes the bytes that do.
  char* room(std::size_t len) {
    if (len > kSize - n_) flush();
    return buf_ + n_;
  }
  void commit(std::size_t len) noexcept { n_ += len; }
  void flush() {
    emit(buf_, n_);
    n_ = 0;
  }

 private:
  void emit(const char* p, std::size_t len) {
    if (dst_) {
      huge_pages::make_room(*dst_, len);
      dst_->append(p, len);
    } else if (mapped_dst_) {
      huge_pages::make_room(*mapped_dst_, len);
      mapped_dst_->append(p, len);
    } else if (len != 0)
      sink_(context_, std::string_view(p, len));
  }

  static constexpr std::size_t kSize = 8192;
  std::string* dst_ = nullptr;
  huge_pages::String* mapped_dst_ = nullptr;
  Sink sink_ = nullptr;
  void* context_ = nullptr;
  std::size_t n_ = 0;
  char buf_[kSize];
};

}  // namespace hv::json::detail
