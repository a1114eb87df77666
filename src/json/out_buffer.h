// Output staging for the JSON writers: single characters and short runs go
// into a fixed local buffer that is appended to the destination string in
// large pieces, which keeps per-character work to a store and a compare.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace hv::json::detail {

class OutBuffer {
 public:
  explicit OutBuffer(std::string& dst) noexcept : dst_(dst) {}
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
        dst_.append(p, len);
        return;
      }
    }
    std::memcpy(buf_ + n_, p, len);
    n_ += len;
  }
  void append(std::string_view s) { append(s.data(), s.size()); }
  void flush() {
    dst_.append(buf_, n_);
    n_ = 0;
  }

 private:
  static constexpr std::size_t kSize = 8192;
  std::string& dst_;
  std::size_t n_ = 0;
  char buf_[kSize];
};

}  // namespace hv::json::detail
