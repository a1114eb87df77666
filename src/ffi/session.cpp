/*
 * Turns a configuration object and the host's callbacks into a session and its store. Host codec
 * and store callbacks are wrapped as lambdas that capture the function pointer and user_data, not
 * the session. Every host result passes through copy_result, which copies the bytes and checks
 * that they are UTF-8 before the library keeps them.
 */
#include "ffi/session.h"

#include "json/reader.h"
#include "unicode/text.h"

namespace hv::ffi {
namespace {

std::optional<std::string> optional_string(const json::Value& config, std::string_view key) {
  const json::Value* v = config.find(key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string(v->text());
}

// A path the file system would read only up to its first NUL byte, a
// different path, counts as absent.
std::optional<std::string> optional_path(const json::Value& config, std::string_view key) {
  std::optional<std::string> path = optional_string(config, key);
  if (path && path->find('\0') != std::string::npos) return std::nullopt;
  return path;
}

// Copies a host result of n bytes; nothing for null or bytes that are not UTF-8.
std::optional<std::string> copy_result(const std::uint8_t* result, std::size_t n) {
  if (!result) return std::nullopt;
  // Copying here means the host's buffer need not stay valid once the callback returns.
  std::string copy(reinterpret_cast<const char*>(result), n);
  if (!unicode::is_valid_utf8(copy)) return std::nullopt;
  return copy;
}

// Passes no terminator; each call sends the length alongside.
const std::uint8_t* bytes(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

}  // namespace

json::Value read_config(const std::uint8_t* config, std::size_t len) {
  if (config) {
    // A parse failure falls through to the empty object, like a null pointer.
    if (auto v = json::parse(std::string_view(reinterpret_cast<const char*>(config), len))) return std::move(*v);
  }
  return json::Value(json::Object());
}

std::unique_ptr<Session> build_session(const json::Value& config, StoreHandle store, bool memory_only_store,
                                       hv_codec_fn encode_fn, hv_codec_fn decode_fn, void* user_data) {
  auto s = std::make_unique<Session>();
  s->resolver = optional_string(config, "resolver");
  s->home = optional_path(config, "home");
  s->store = std::move(store);
  s->memory_only_store = memory_only_store;
  s->encode_fn = encode_fn;
  s->decode_fn = decode_fn;
  s->user_data = user_data;
  const json::Value* proposers = config.find("proposers");
  // An absent or non-boolean proposers key leaves proposers on.
  s->proposers = proposers && proposers->is_bool() ? proposers->as_bool() : true;
  return s;
}

std::pair<StoreHandle, bool> configured_store(const json::Value& config) {
  // Only the memory store reports true; a persistent directory uses Store::default_ttl.
  if (auto dir = optional_path(config, "offload_dir")) return {Store::persistent(std::move(*dir), Store::default_ttl), false};
  return {std::make_shared<Store>(), true};
}

StoreHandle callback_store(hv_put_fn put_fn, hv_get_fn get_fn, void* user_data) {
  CallbackStore::Put put = [put_fn, user_data](std::string_view id, std::string_view content) {
    // Without a put callback every put reports failure; a nonzero return counts as stored.
    if (!put_fn) return false;
    return put_fn(user_data, bytes(id), id.size(), bytes(content), content.size()) != 0;
  };
  CallbackStore::Get get = [get_fn, user_data](std::string_view id) -> std::optional<std::string> {
    if (!get_fn) return std::nullopt;
    // n starts at 0, so a callback that returns a buffer without setting the length yields an
    // empty text.
    std::size_t n = 0;
    const std::uint8_t* result = get_fn(user_data, bytes(id), id.size(), &n);
    return copy_result(result, n);
  };
  return std::make_shared<CallbackStore>(std::move(put), std::move(get));
}

std::optional<std::string> call_codec(hv_codec_fn fn, void* user_data, std::string_view text) {
  if (!fn) return std::nullopt;
  std::size_t n = 0;
  const std::uint8_t* result = fn(user_data, bytes(text), text.size(), &n);
  return copy_result(result, n);
}

std::unique_ptr<const TextProposer> host_codec(const Session& session) {
  // No encode callback means no proposer, even when decode is set; a null decode just makes
  // decoding return nothing.
  if (!session.encode_fn) return nullptr;
  hv_codec_fn encode = session.encode_fn;
  hv_codec_fn decode = session.decode_fn;
  void* user_data = session.user_data;
  return std::make_unique<CallbackProposer>(
      [encode, user_data](std::string_view text) { return call_codec(encode, user_data, text); },
      [decode, user_data](std::string_view text) { return call_codec(decode, user_data, text); });
}

}  // namespace hv::ffi
