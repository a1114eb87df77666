// Writes what hv_compress, hv_verify and hv_rewrite answer for a set of input
// files, one line per call ("<label>\t<result>"), so that two builds can be
// compared byte for byte with diff. Used when a change must leave every
// result as it was (tools/results-snapshot.sh runs it over the test data and
// the stored fuzz inputs).
//
//   results_snapshot compress FILE...   each file as a block ({"block": text}),
//                                       then hv_verify of its wire or stub
//   results_snapshot raw-compress FILE... each file's bytes as the input
//   results_snapshot verify FILE...     each file's bytes as the input
//   results_snapshot rewrite FILE...    each file as a request (a stored fuzz
//                                       input of the rewrite target drops
//                                       its first byte with --fuzz)
//   results_snapshot tool-output FILE... each file as the tool result of a
//                                       two-turn Anthropic conversation
//
// Every rewrite runs in four kinds of session (memory, offload directory,
// host store, host codec), each with HV_OFFLOAD_MODE unset and "always", and
// each request is sent twice. A directory session also logs events; their
// lines are printed with "at_ms" set to 0.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <stdlib.h>

#include "halvorn.h"
#include "json/reader.h"
#include "json/writer.h"

namespace {

namespace stdfs = std::filesystem;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string call(std::uint8_t* (*fn)(const std::uint8_t*, std::size_t, std::size_t*), std::string_view in) {
  std::size_t n = 0;
  std::uint8_t* out = fn(reinterpret_cast<const std::uint8_t*>(in.data()), in.size(), &n);
  std::string text(reinterpret_cast<const char*>(out), n);
  hv_free(out, n);
  return text;
}

std::string rewrite(hv_session* s, std::string_view in) {
  std::size_t n = 0;
  std::uint8_t* out = hv_rewrite(s, reinterpret_cast<const std::uint8_t*>(in.data()), in.size(), &n);
  std::string text(reinterpret_cast<const char*>(out), n);
  hv_free(out, n);
  return text;
}

void emit(const std::string& label, std::string_view result) {
  std::fwrite(label.data(), 1, label.size(), stdout);
  std::fputc('\t', stdout);
  std::fwrite(result.data(), 1, result.size(), stdout);
  std::fputc('\n', stdout);
}

void compress_file(const std::string& path) {
  const std::string text = read_file(path);
  const std::string request = "{\"block\":" + hv::json::quote(text) + "}";
  const std::string result = call(hv_compress, request);
  emit("compress " + path, result);
  const auto v = hv::json::parse(result);
  if (!v || !v->is_object()) return;
  const hv::json::Value* kind = v->find("kind");
  if (!kind || !kind->is_string()) return;
  // Verify each result against the certificate of a compressed result, and
  // the stub of an offloaded one against a hash that starts with its id.
  std::string wire, hash;
  if (kind->text() == "compressed") {
    wire = v->find("wire")->text();
    hash = v->find("certificate")->find("hash")->text();
  } else if (kind->text() == "offloaded") {
    wire = v->find("stub")->text();
    const std::string marker(v->find("marker")->text());
    hash = marker.substr(9, 16) + std::string(48, '0');
  } else {
    return;
  }
  emit("verify-of " + path,
       call(hv_verify, "{\"wire\":" + hv::json::quote(wire) + ",\"hash\":" + hv::json::quote(hash) + "}"));
}

// Host store and codec of the rewrite sessions.
std::mutex host_mu;
std::map<std::string, std::string> host_texts;

int put(void*, const std::uint8_t* key, std::size_t key_len, const std::uint8_t* content, std::size_t n) {
  std::lock_guard lock(host_mu);
  host_texts[std::string(reinterpret_cast<const char*>(key), key_len)] =
      std::string(reinterpret_cast<const char*>(content), n);
  return 1;
}

std::uint8_t* get(void*, const std::uint8_t* key, std::size_t key_len, std::size_t* n) {
  std::lock_guard lock(host_mu);
  const auto it = host_texts.find(std::string(reinterpret_cast<const char*>(key), key_len));
  if (it == host_texts.end()) return nullptr;
  *n = it->second.size();
  return reinterpret_cast<std::uint8_t*>(it->second.data());
}

// A codec that writes runs of four blanks as a tab behind a tag ("~"), for
// texts without tabs and tildes at the start.
thread_local std::string codec_out;
std::uint8_t* encode(void*, const std::uint8_t* t, std::size_t n, std::size_t* out_len) {
  const std::string_view in(reinterpret_cast<const char*>(t), n);
  if (in.find('\t') != std::string_view::npos) return nullptr;
  codec_out.assign("~");
  for (std::size_t i = 0; i < in.size();) {
    if (in.compare(i, 4, "    ") == 0) {
      codec_out.push_back('\t');
      i += 4;
    } else {
      codec_out.push_back(in[i++]);
    }
  }
  *out_len = codec_out.size();
  return reinterpret_cast<std::uint8_t*>(codec_out.data());
}

std::uint8_t* decode(void*, const std::uint8_t* t, std::size_t n, std::size_t* out_len) {
  const std::string_view in(reinterpret_cast<const char*>(t), n);
  if (in.empty() || in[0] != '~') return nullptr;
  codec_out.clear();
  for (std::size_t i = 1; i < in.size(); ++i) {
    if (in[i] == '\t')
      codec_out.append("    ");
    else
      codec_out.push_back(in[i]);
  }
  *out_len = codec_out.size();
  return reinterpret_cast<std::uint8_t*>(codec_out.data());
}

std::string scratch_dir() {
  char tmpl[] = "/tmp/hv_snapshot.XXXXXX";
  const char* d = ::mkdtemp(tmpl);
  if (!d) std::abort();
  return d;
}

// Event lines of a home directory, "at_ms" zeroed.
void emit_events(const std::string& label, const std::string& home) {
  std::ifstream in(home + "/.halvorn/events/events.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t comma = line.find(',');
    if (line.starts_with("{\"at_ms\":") && comma != std::string::npos) line = "{\"at_ms\":0" + line.substr(comma);
    emit(label + " event", line);
  }
}

void rewrite_request(const std::string& label, std::string_view request) {
  static const char* const kinds[] = {"memory", "dir", "store", "codec"};
  for (const char* mode : {"", "always"}) {
    if (*mode)
      ::setenv("HV_OFFLOAD_MODE", mode, 1);
    else
      ::unsetenv("HV_OFFLOAD_MODE");
    for (int k = 0; k < 4; ++k) {
      const std::string dir = scratch_dir();
      const std::string config = k == 1 ? "{\"offload_dir\":" + hv::json::quote(dir + "/blobs") +
                                              ",\"home\":" + hv::json::quote(dir) + "}"
                                        : "{}";
      const auto* cfg = reinterpret_cast<const std::uint8_t*>(config.data());
      hv_session* s = k == 2   ? hv_session_new_with_store(cfg, config.size(), nullptr, put, get)
                      : k == 3 ? hv_session_new_with_codec(cfg, config.size(), nullptr, encode, decode)
                               : hv_session_new(cfg, config.size());
      const std::string tag = label + " " + kinds[k] + (*mode ? " always" : " auto");
      emit(tag + " #1", rewrite(s, request));
      emit(tag + " #2", rewrite(s, request));
      hv_session_free(s);
      emit_events(tag, dir);
      std::vector<std::string> blobs;
      if (stdfs::exists(dir + "/blobs"))
        for (const auto& e : stdfs::directory_iterator(dir + "/blobs")) blobs.push_back(e.path().filename().string());
      std::sort(blobs.begin(), blobs.end());
      std::string listing;
      for (const auto& b : blobs) listing += b + " ";
      if (!blobs.empty()) emit(tag + " blobs", listing);
      stdfs::remove_all(dir);
      std::lock_guard lock(host_mu);
      host_texts.clear();
    }
  }
  ::unsetenv("HV_OFFLOAD_MODE");
}

// A conversation of two turns that carries the text as the tool result of a
// call, with a resolver tool in the tool list.
std::string conversation_of(const std::string& text) {
  const std::string q = hv::json::quote(text);
  return "{\"model\":\"claude-sonnet-4-5\",\"tools\":[{\"name\":\"halvorn_resolve\",\"description\":\"Reads back "
         "an offloaded output\"}],\"messages\":[{\"role\":\"user\",\"content\":\"What is in it?\"},"
         "{\"role\":\"assistant\",\"content\":[{\"type\":\"tool_use\",\"id\":\"t1\",\"name\":\"run\",\"input\":{}}]},"
         "{\"role\":\"user\",\"content\":[{\"type\":\"tool_result\",\"tool_use_id\":\"t1\",\"content\":" +
         q +
         "}]},{\"role\":\"assistant\",\"content\":[{\"type\":\"tool_use\",\"id\":\"t2\",\"name\":\"run\","
         "\"input\":{}}]},{\"role\":\"user\",\"content\":[{\"type\":\"tool_result\",\"tool_use_id\":\"t2\","
         "\"content\":[{\"type\":\"text\",\"text\":" +
         q + "}]}]}]}";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s compress|raw-compress|verify|rewrite [--fuzz]|tool-output FILE...\n", argv[0]);
    return 2;
  }
  const std::string what = argv[1];
  int first = 2;
  bool fuzz = false;
  if (argc > 2 && std::strcmp(argv[2], "--fuzz") == 0) {
    fuzz = true;
    first = 3;
  }
  for (int i = first; i < argc; ++i) {
    const std::string path = argv[i];
    if (what == "compress") {
      compress_file(path);
    } else if (what == "raw-compress") {
      emit("raw-compress " + path, call(hv_compress, read_file(path)));
    } else if (what == "verify") {
      emit("verify " + path, call(hv_verify, read_file(path)));
    } else if (what == "rewrite") {
      std::string request = read_file(path);
      if (fuzz) request = request.empty() ? request : request.substr(1);
      rewrite_request("rewrite " + path, request);
    } else if (what == "tool-output") {
      rewrite_request("tool-output " + path, conversation_of(read_file(path)));
    } else {
      return 2;
    }
  }
  return 0;
}
