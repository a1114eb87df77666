// Looks inside hv_compress calls, for profiling: no benchmark, a tool.
//
//   compress_probe run [-n N] INPUT...    hv_compress on each input N times
//       (default 1); prints wall and system time, page faults and the
//       result's kind per call. Under callgrind, --toggle-collect='*time_calls*'
//       measures the calls alone (the tokenizer is built before).
//   compress_probe sites INPUT...         the steps of hv_compress on each
//       input (count_probe.h) with a counter that records who hands it what:
//       per input, the bytes counted per input byte, and for all inputs the
//       bytes and calls per call site (the library frames above the
//       counter, innermost first), with the bytes of texts the same call
//       had counted already.
//
// INPUT is one of: records:MB (ps_records), tagged:MB (corpus records with
// tags), text:MB (plain_text), block:MB (real_json_block), class:I (a text
// class), shape:KIND:MB (a shape kind, by number), realjson (every file of
// the real JSON mix, each an input), realtext (the real text mix), or a file
// path. MB is 10^6 bytes and may be fractional.
#include <dlfcn.h>
#include <execinfo.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "corpus.h"
#include "count_probe.h"
#include "halvorn.h"
#include "json/writer.h"
#include "real_data.h"

namespace {

struct Input {
  std::string name;
  std::string text;
};

std::size_t megabytes(const std::string& s) { return static_cast<std::size_t>(std::stod(s) * 1e6); }

std::vector<Input> inputs_of(const std::string& name) {
  const std::size_t colon = name.find(':');
  const std::string kind = name.substr(0, colon);
  const std::string arg = colon == std::string::npos ? "" : name.substr(colon + 1);
  if (kind == "records") return {{name, hv::bench::ps_records_of_size(megabytes(arg))}};
  if (kind == "tagged") return {{name, hv::bench::records(megabytes(arg), true)}};
  if (kind == "text") return {{name, hv::bench::plain_text(megabytes(arg))}};
  if (kind == "block") return {{name, hv::bench::real_json_block(megabytes(arg))}};
  if (kind == "class") return {{name, hv::bench::text_classes().at(std::stoul(arg))}};
  if (kind == "shape") {
    const std::size_t second = arg.find(':');
    return {{name, hv::bench::shape::make(std::stoi(arg.substr(0, second)), megabytes(arg.substr(second + 1)))}};
  }
  if (kind == "realjson" || kind == "realtext") {
    std::vector<Input> out;
    for (const auto& f : kind == "realjson" ? hv::bench::real_json() : hv::bench::real_text())
      out.push_back({f.name, f.text});
    return out;
  }
  return {{name, hv::bench::read_file(name)}};
}

std::string request(std::string_view block) { return "{\"block\":" + hv::json::quote(block) + "}"; }

std::string kind_of(std::string_view result) {
  for (const char* k : {"compressed", "offloaded", "verbatim"})
    if (result.find(std::string("\"kind\":\"") + k + "\"") != std::string_view::npos) return k;
  return "error";
}

// The calls of run, apart from building the requests: under callgrind,
// --toggle-collect='*time_calls*' measures them alone.
[[gnu::noinline]] void time_calls(int n, const std::vector<Input>& inputs, const std::vector<std::string>& requests) {
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    const Input& in = inputs[k];
    const std::string& req = requests[k];
    for (int i = 0; i < n; ++i) {
      rusage r0{}, r1{};
      getrusage(RUSAGE_THREAD, &r0);
      const auto t0 = std::chrono::steady_clock::now();
      std::size_t len = 0;
      std::uint8_t* out = hv_compress(reinterpret_cast<const std::uint8_t*>(req.data()), req.size(), &len);
      const auto t1 = std::chrono::steady_clock::now();
      getrusage(RUSAGE_THREAD, &r1);
      const std::string kind = kind_of(std::string_view(reinterpret_cast<const char*>(out), len));
      hv_free(out, len);
      const auto ms = [](const timeval& a, const timeval& b) {
        return static_cast<double>(b.tv_sec - a.tv_sec) * 1e3 + static_cast<double>(b.tv_usec - a.tv_usec) / 1e3;
      };
      const double wall = std::chrono::duration<double, std::milli>(t1 - t0).count();
      std::printf("%-40s %10zu bytes  %-10s wall %9.1f ms  %7.1f MB/s  user %9.1f ms  sys %7.1f ms  faults %8ld\n",
                  in.name.c_str(), in.text.size(), kind.c_str(), wall,
                  static_cast<double>(in.text.size()) / 1e3 / wall, ms(r0.ru_utime, r1.ru_utime),
                  ms(r0.ru_stime, r1.ru_stime), (r1.ru_minflt + r1.ru_majflt) - (r0.ru_minflt + r0.ru_majflt));
    }
  }
}

int run(int n, const std::vector<Input>& inputs) {
  std::vector<std::string> requests;
  for (const Input& in : inputs) requests.push_back(request(in.text));
  time_calls(n, inputs, requests);
  return 0;
}

// Symbolizes return addresses of this program with addr2line: for each, its
// frames, inlined ones first, as "function (file:line)".
std::map<void*, std::vector<std::string>> symbolize(const std::vector<void*>& addrs) {
  char exe[4096];
  const ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (len <= 0) return {};
  exe[len] = 0;
  char list[] = "/tmp/compress_probe.XXXXXX";
  const int fd = mkstemp(list);
  if (fd < 0) return {};
  std::string text;
  for (void* a : addrs) {
    Dl_info info{};
    const auto base = dladdr(a, &info) ? reinterpret_cast<std::uintptr_t>(info.dli_fbase) : 0;
    // A return address points after its call: look up the call itself.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%#zx\n", static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(a) - base - 1));
    text += buf;
  }
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {};
  close(fd);
  const std::string cmd = std::string("addr2line -a -f -C -i -e ") + exe + " < " + list;
  FILE* p = popen(cmd.c_str(), "r");
  std::map<void*, std::vector<std::string>> out;
  if (!p) return out;
  std::size_t at = 0;
  std::vector<std::string> lines;
  char line[8192];
  while (std::fgets(line, sizeof line, p)) {
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    lines.push_back(s);
  }
  pclose(p);
  unlink(list);
  std::vector<std::string>* frames = nullptr;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("0x", 0) == 0) {
      frames = at < addrs.size() ? &out[addrs[at++]] : nullptr;
      continue;
    }
    if (!frames || i + 1 >= lines.size()) continue;
    std::string file = lines[i + 1];
    if (const std::size_t slash = file.rfind("/src/"); slash != std::string::npos) file = file.substr(slash + 1);
    if (const std::size_t disc = file.find(" (discriminator"); disc != std::string::npos) file.resize(disc);
    frames->push_back(lines[i] + " (" + file + ")");
    ++i;
  }
  return out;
}

// A function name without its parameter list.
std::string short_name(const std::string& frame) {
  std::string name = frame.substr(0, frame.rfind(" ("));
  int depth = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '(' && depth++ == 0 && i > 0 && name.compare(0, 8, "operator") != 0) {
      std::size_t close = i;
      for (int d = 0; close < name.size(); ++close) {
        if (name[close] == '(') ++d;
        if (name[close] == ')' && --d == 0) break;
      }
      name.erase(i, close - i + 1);
      break;
    }
  }
  return name + frame.substr(frame.rfind(" ("));
}

int sites(const std::vector<Input>& inputs) {
  struct Tally {
    std::size_t bytes = 0, calls = 0, repeated = 0;
  };
  std::map<std::vector<void*>, Tally> by_stack;
  std::unordered_set<std::uint64_t> seen_in_call;
  auto counter = std::make_shared<hv::bench::TallyCounter>();
  counter->seen = [&](std::string_view text) {
    std::vector<void*> stack(48);
    stack.resize(static_cast<std::size_t>(backtrace(stack.data(), static_cast<int>(stack.size()))));
    Tally& t = by_stack[stack];
    t.bytes += text.size();
    ++t.calls;
    const std::uint64_t key = std::hash<std::string_view>()(text) * 31 + text.size();
    if (!seen_in_call.insert(key).second) t.repeated += text.size();
  };
  std::size_t total_in = 0, total_counted = 0;
  std::printf("%-40s %10s %-11s %-12s %7s %8s %6s %7s\n", "input", "bytes", "kind", "transform", "result", "counted",
              "calls", "count%");
  for (const Input& in : inputs) {
    seen_in_call.clear();
    const hv::bench::ProbedCall c = hv::bench::probe_compress(in.text, counter);
    total_in += in.text.size();
    total_counted += c.counted_bytes;
    std::printf("%-40s %10zu %-11s %-12s %7.3f %8.3f %6zu %6.1f%%\n", in.name.c_str(), in.text.size(), c.kind.c_str(),
                c.transform.c_str(), static_cast<double>(c.result_bytes) / static_cast<double>(in.text.size()),
                static_cast<double>(c.counted_bytes) / static_cast<double>(in.text.size()),
                c.count_calls, 100.0 * static_cast<double>(c.counting.count()) / static_cast<double>(c.total.count()));
  }
  std::printf("all: %zu bytes in, %zu counted, %.3f per input byte\n\n", total_in, total_counted,
              static_cast<double>(total_counted) / static_cast<double>(total_in));

  std::vector<void*> addrs;
  for (const auto& [stack, _] : by_stack) addrs.insert(addrs.end(), stack.begin(), stack.end());
  std::sort(addrs.begin(), addrs.end());
  addrs.erase(std::unique(addrs.begin(), addrs.end()), addrs.end());
  const auto symbols = symbolize(addrs);
  // The library frames above the counter, innermost first, up to the probe.
  std::map<std::string, Tally> by_site;
  for (const auto& [stack, tally] : by_stack) {
    std::string site;
    bool done = false;
    for (void* a : stack) {
      const auto it = symbols.find(a);
      if (it == symbols.end()) continue;
      for (const std::string& frame : it->second) {
        if (frame.rfind("hv::bench::probe_compress", 0) == 0) {
          done = true;
          break;
        }
        if (frame.rfind("hv::", 0) != 0 || frame.rfind("hv::bench::", 0) == 0) continue;
        if (frame.rfind("hv::Tiktoken", 0) == 0) continue;
        site += (site.empty() ? "  " : "\n    <- ") + short_name(frame);
      }
      if (done) break;
    }
    Tally& t = by_site[site.empty() ? "  (unknown)" : site];
    t.bytes += tally.bytes;
    t.calls += tally.calls;
    t.repeated += tally.repeated;
  }
  std::vector<std::pair<std::string, Tally>> rows(by_site.begin(), by_site.end());
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second.bytes > b.second.bytes; });
  for (const auto& [site, t] : rows) {
    std::printf("%.3f per input byte, %zu calls, %.3f of it counted before in the same call\n%s\n\n",
                static_cast<double>(t.bytes) / static_cast<double>(total_in), t.calls,
                static_cast<double>(t.repeated) / static_cast<double>(total_in), site.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s run [-n N] INPUT... | sites INPUT...\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  int n = 1, first = 2;
  if (mode == "run" && argc > 3 && std::strcmp(argv[2], "-n") == 0) {
    n = std::atoi(argv[3]);
    first = 4;
  }
  std::vector<Input> inputs;
  for (int i = first; i < argc; ++i)
    for (Input& in : inputs_of(argv[i])) inputs.push_back(std::move(in));
  // The tokenizer and the tables of first use are built before any call.
  std::size_t len = 0;
  const std::string warm = request("warm up");
  hv_free(hv_compress(reinterpret_cast<const std::uint8_t*>(warm.data()), warm.size(), &len), len);
  if (mode == "run") return run(n, inputs);
  if (mode == "sites") return sites(inputs);
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
