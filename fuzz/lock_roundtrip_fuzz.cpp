// Any text through lock::encode: an offered wire decodes to the text byte
// for byte, verifies against the text's certificate, and encoding again gives
// the same bytes.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "codecs/lock.h"
#include "engine/certificate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> wire = hv::lock::encode(text);
  if (!wire) return 0;
  if (hv::lock::decode(*wire) != text) std::abort();
  if (!hv::certificate::verify(*wire, hv::certificate::certify(text))) std::abort();
  if (hv::lock::encode(text) != wire) std::abort();
  return 0;
}
