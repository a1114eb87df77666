// The exported C functions. Each body turns its input into a call of the
// library and the result into a buffer; every one is noexcept, so an escaping
// exception ends the process instead of unwinding into the host.
#include "halvorn.h"

#include <string>

#include "engine/certificate.h"
#include "ffi/buffer.h"
#include "ffi/compress.h"
#include "ffi/rewrite.h"
#include "ffi/session.h"
#include "ffi/error.h"
#include "json/value.h"
#include "json/writer.h"

using namespace hv;

namespace {

std::uint8_t* verify(const std::uint8_t* input, std::size_t input_len, std::size_t* out_len) {
  const std::optional<json::Value> request = ffi::read_input(input, input_len);
  if (!request) return ffi::deliver(ffi::error(ffi::kNotJson), out_len);
  const json::Value* wire = request->find("wire");
  const json::Value* hash = request->find("hash");
  // A wire or hash that is present but not a string gets the same error as a missing one.
  if (!wire || !wire->is_string() || !hash || !hash->is_string())
    return ffi::deliver(ffi::error(ffi::kMissingWireHash), out_len);
  const bool ok = certificate::verify(wire->text(), hash->text());
  // Either reply is a fixed literal, so no writer is built; unlike other results it carries no
  // kind member.
  return ffi::deliver(ok ? std::string_view(R"({"ok":true})") : std::string_view(R"({"ok":false})"), out_len);
}

std::uint8_t* compress(const std::uint8_t* input, std::size_t input_len, std::size_t* out_len) {
  const std::optional<json::Value> request = ffi::read_input(input, input_len);
  // Only the parse failure is answered here; ffi::compress itself answers an input without a
  // string block.
  if (!request) return ffi::deliver(ffi::error(ffi::kNotJson), out_len);
  return ffi::compress(*request, out_len);
}

std::uint8_t* rewrite(hv_session* session, const std::uint8_t* input, std::size_t input_len, std::size_t* out_len) {
  // The session is checked before the input is parsed, so a null session with invalid JSON reports
  // the null session.
  if (!session) return ffi::deliver(ffi::error(ffi::kNullSession), out_len);
  std::optional<json::Value> request = ffi::read_input(input, input_len);
  if (!request) return ffi::deliver(ffi::error(ffi::kNotJson), out_len);
  // The parsed request is moved in, since rewrite_request takes it by value and writes it into the
  // result.
  return ffi::rewrite_request(*session, std::move(*request), out_len);
}

hv_session* new_session(const std::uint8_t* config, std::size_t config_len, void* user_data, hv_codec_fn encode_fn,
                        hv_codec_fn decode_fn) {
  // An invalid or null configuration becomes an empty object, so session creation does not fail on
  // it and every key takes its default.
  const json::Value c = ffi::read_config(config, config_len);
  auto [store, memory_only] = ffi::configured_store(c);
  // release hands ownership to the host; hv_session_free deletes it.
  return ffi::build_session(c, std::move(store), memory_only, encode_fn, decode_fn, user_data).release();
}

hv_session* new_session_with_store(const std::uint8_t* config, std::size_t config_len, void* user_data,
                                   hv_put_fn put_fn, hv_get_fn get_fn) {
  const json::Value c = ffi::read_config(config, config_len);
  // A host store gets no codec and ignores offload_dir; user_data reaches only the store
  // callbacks, and memory_only stays false.
  return ffi::build_session(c, ffi::callback_store(put_fn, get_fn, user_data), false, nullptr, nullptr, nullptr)
      .release();
}

}  // namespace

extern "C" {

// Reports the HV_ABI_VERSION this library was compiled with, whatever header the host built
// against.
HV_API uint32_t hv_abi_version(void) noexcept { return HV_ABI_VERSION; }

HV_API uint8_t* hv_alloc(size_t size) noexcept { return ffi::allocate_zeroed(size); }

HV_API void hv_free(uint8_t* ptr, size_t len) noexcept { ffi::release(ptr, len); }

HV_API uint8_t* hv_compress(const uint8_t* input, size_t input_len, size_t* out_len) noexcept {
  return compress(input, input_len, out_len);
}

HV_API hv_session* hv_session_new(const uint8_t* config, size_t config_len) noexcept {
  // With no codec callbacks, rewrites within this session run without a host text proposer.
  return new_session(config, config_len, nullptr, nullptr, nullptr);
}

HV_API hv_session* hv_session_new_with_codec(const uint8_t* config, size_t config_len, void* user_data,
                                             hv_codec_fn encode_fn, hv_codec_fn decode_fn) noexcept {
  return new_session(config, config_len, user_data, encode_fn, decode_fn);
}

HV_API hv_session* hv_session_new_with_store(const uint8_t* config, size_t config_len, void* user_data,
                                             hv_put_fn put_fn, hv_get_fn get_fn) noexcept {
  return new_session_with_store(config, config_len, user_data, put_fn, get_fn);
}

// Deleting a null handle does nothing.
HV_API void hv_session_free(hv_session* session) noexcept { delete session; }

HV_API uint8_t* hv_rewrite(hv_session* session, const uint8_t* input, size_t input_len, size_t* out_len) noexcept {
  return rewrite(session, input, input_len, out_len);
}

HV_API uint8_t* hv_verify(const uint8_t* input, size_t input_len, size_t* out_len) noexcept {
  return verify(input, input_len, out_len);
}

}  // extern "C"
