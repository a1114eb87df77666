// hv_verify on any bytes: always a result buffer, never a crash.
#include <cstdint>
#include <cstdlib>

#include "halvorn.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t n = 0;
  std::uint8_t* out = hv_verify(data, size, &n);
  if (out == nullptr || n == 0 || out[0] != '{' || out[n - 1] != '}') std::abort();
  hv_free(out, n);
  return 0;
}
