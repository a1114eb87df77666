// hv_compress on any bytes, both as the raw request and as the block of a
// well-formed request: always a complete JSON result, and a compressed wire
// or offload stub always verifies against the block's certificate.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/certificate.h"
#include "halvorn.h"
#include "json/reader.h"
#include "json/writer.h"

namespace {

hv::json::Value call(std::uint8_t* (*fn)(const std::uint8_t*, std::size_t, std::size_t*), std::string_view in) {
  std::size_t n = 0;
  std::uint8_t* out = fn(reinterpret_cast<const std::uint8_t*>(in.data()), in.size(), &n);
  auto v = hv::json::parse(std::string_view(reinterpret_cast<const char*>(out), n));
  hv_free(out, n);
  if (!v || !v->is_object()) std::abort();
  return std::move(*v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)call(hv_compress, bytes);

  // Only valid UTF-8 can stand in a JSON string.
  const auto block = hv::json::parse("\"" + std::string(bytes) + "\"");
  const std::string text = block && block->is_string() ? std::string(block->text()) : std::string(bytes);
  const std::string request = "{\"block\":" + hv::json::quote(text) + "}";
  const hv::json::Value result = call(hv_compress, request);
  const hv::json::Value* kind = result.find("kind");
  if (!kind || !kind->is_string()) std::abort();
  const hv::json::Value* wire = kind->text() == "compressed" ? result.find("wire")
                                : kind->text() == "offloaded" ? result.find("stub")
                                                              : nullptr;
  if (wire) {
    const std::string verify = "{\"wire\":" + hv::json::quote(wire->text()) +
                               ",\"hash\":" + hv::json::quote(hv::certificate::certify(text)) + "}";
    const hv::json::Value ok = call(hv_verify, verify);
    if (!ok.find("ok") || !ok.find("ok")->as_bool()) std::abort();
  }
  return 0;
}
