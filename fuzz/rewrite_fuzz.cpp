// hv_rewrite on any request, in each kind of session: memory, an offload
// directory, a host store and a host codec (the first byte picks one; the
// rest is the request). The result is always a complete JSON object, and the
// same request sent twice in one session is rewritten the same both times.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include <stdlib.h>

#include "halvorn.h"
#include "json/reader.h"
#include "json/writer.h"

namespace {

std::string call(hv_session* s, std::string_view in) {
  std::size_t n = 0;
  std::uint8_t* out = hv_rewrite(s, reinterpret_cast<const std::uint8_t*>(in.data()), in.size(), &n);
  std::string text(reinterpret_cast<const char*>(out), n);
  hv_free(out, n);
  if (auto v = hv::json::parse(text); !v || !v->is_object()) std::abort();
  return text;
}

std::map<std::string, std::string>& host_texts() {
  static std::map<std::string, std::string> texts;
  return texts;
}

int put(void*, const std::uint8_t* key, std::size_t key_len, const std::uint8_t* content, std::size_t n) {
  if (key_len != 16) std::abort();
  host_texts()[std::string(reinterpret_cast<const char*>(key), key_len)] =
      std::string(reinterpret_cast<const char*>(content), n);
  return 1;
}

std::uint8_t* get(void*, const std::uint8_t* key, std::size_t key_len, std::size_t* n) {
  auto& texts = host_texts();
  const auto it = texts.find(std::string(reinterpret_cast<const char*>(key), key_len));
  if (it == texts.end()) return nullptr;
  *n = it->second.size();
  return reinterpret_cast<std::uint8_t*>(it->second.data());
}

// A host codec that writes the text backwards behind a tag, and reads it back.
thread_local std::string codec_out;
std::uint8_t* encode(void*, const std::uint8_t* t, std::size_t n, std::size_t* out_len) {
  codec_out.assign("~");
  codec_out.append(std::string(reinterpret_cast<const char*>(t), n).substr(0, n / 2));
  *out_len = codec_out.size();
  return reinterpret_cast<std::uint8_t*>(codec_out.data());
}
std::uint8_t* decode(void*, const std::uint8_t* t, std::size_t n, std::size_t* out_len) {
  codec_out.assign(reinterpret_cast<const char*>(t), n);
  *out_len = codec_out.size() + 1;  // a lying length: past the copy's end is never read
  codec_out.push_back('x');
  return reinterpret_cast<std::uint8_t*>(codec_out.data());
}

hv_session* session_of(std::uint8_t kind) {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/hv_rewrite_fuzz.XXXXXX";
    const char* d = ::mkdtemp(tmpl);
    return std::string(d ? d : "/tmp");
  }();
  const std::string dir_config = "{\"offload_dir\":" + hv::json::quote(dir) + "}";
  const auto* cfg = reinterpret_cast<const std::uint8_t*>(dir_config.data());
  switch (kind % 4) {
    case 0: return hv_session_new(nullptr, 0);
    case 1: return hv_session_new(cfg, dir_config.size());
    case 2: return hv_session_new_with_store(nullptr, 0, nullptr, put, get);
    default: return hv_session_new_with_codec(nullptr, 0, nullptr, encode, decode);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const bool env = [] { return ::setenv("HV_OFFLOAD_MODE", "always", 1) == 0; }();
  (void)env;
  hv_session* s = session_of(data[0]);
  const std::string_view request(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string first = call(s, request);
  const std::string second = call(s, request);
  hv_session_free(s);
  // The host store lives as long as its session.
  host_texts().clear();
  // The rewritten request (everything before "stats") is the same both times.
  const std::size_t a = first.rfind(",\"stats\":"), b = second.rfind(",\"stats\":");
  if ((a == std::string::npos) != (b == std::string::npos)) std::abort();
  if (a != std::string::npos && first.compare(0, a, second, 0, b) != 0) std::abort();
  return 0;
}
