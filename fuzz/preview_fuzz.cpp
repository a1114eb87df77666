// Offload previews on any bytes: always a bracketed text, never a crash.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "offload/preview.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string p = hv::offload::preview(text);
  if (p.empty() || p[0] != '[') std::abort();
  return 0;
}
