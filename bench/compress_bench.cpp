// hv_compress end to end on JSON arrays of records, on the real JSON tool
// outputs of the test data and on plain text, with the share of the time
// spent counting tokens; the peak memory of whole hv_compress and hv_verify
// calls.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/columnar.h"
#include "corpus.h"
#include "peak.h"
#include "engine/certificate.h"
#include "engine/optimizer.h"
#include "ffi/compress.h"
#include "halvorn.h"
#include "json/reader.h"
#include "json/writer.h"

namespace {

std::string records(std::size_t rows) {
  std::mt19937 rng(11);
  const char* const states[] = {"running", "sleeping", "stopped", "zombie"};
  const char* const users[] = {"root", "www-data", "postgres", "halvorn", "nobody"};
  std::string s = "[";
  for (std::size_t i = 0; i < rows; ++i) {
    if (i) s += ",";
    s += "{\"pid\":" + std::to_string(1000 + i) + ",\"user\":\"" + users[rng() % 5] + "\",\"state\":\"" +
         states[rng() % 4] + "\",\"cpu\":" + std::to_string(rng() % 100) + "." + std::to_string(rng() % 10) +
         ",\"mem_kib\":" + std::to_string(rng() % 900000) + ",\"command\":\"/usr/bin/worker --id " +
         std::to_string(rng() % 100000) + " --queue q" + std::to_string(rng() % 16) + "\"}";
  }
  return s + "]";
}

// Records with more fields: 100 of them are about 10,000 tokens. With
// nested tags they are no flat table; without, they are.
std::string wide_records(std::size_t rows, bool nested = true) {
  std::mt19937 rng(13);
  const char* const regions[] = {"eu-west-1", "us-east-2", "ap-south-1"};
  std::string s = "[";
  for (std::size_t i = 0; i < rows; ++i) {
    if (i) s += ",";
    s += "{\"id\":\"i-" + std::to_string(0x10000000 + rng() % 0x0fffffff) + "\",\"name\":\"web-" +
         std::to_string(i) + "\",\"region\":\"" + regions[rng() % 3] + "\",\"type\":\"m5.large\",\"state\":\"running\"," +
         "\"launched\":\"2026-12-0" + std::to_string(1 + rng() % 9) + "T0" + std::to_string(rng() % 10) + ":1" +
         std::to_string(rng() % 10) + ":00Z\",\"private_ip\":\"10.0." + std::to_string(rng() % 256) + "." +
         std::to_string(rng() % 256) + "\",\"cpu\":" + std::to_string(rng() % 100) + ",\"mem_mib\":" +
         std::to_string(rng() % 16384) +
         (nested ? ",\"tags\":{\"team\":\"payments\",\"env\":\"prod\"}}" : ",\"team\":\"payments\",\"env\":\"prod\"}");
  }
  return s + "]";
}

// Records that each hold a small object and a small array: no flat table.
std::string nested_records(std::size_t rows) {
  std::mt19937 rng(17);
  const char* const kinds[] = {"build", "test", "deploy", "lint"};
  const char* const labels[] = {"ci", "nightly", "release", "flaky", "slow"};
  std::string s = "[";
  for (std::size_t i = 0; i < rows; ++i) {
    if (i) s += ",";
    s += "{\"id\":" + std::to_string(50000 + i) + ",\"kind\":\"" + kinds[rng() % 4] + "\",\"runner\":{\"host\":\"ci-" +
         std::to_string(rng() % 40) + "\",\"cores\":" + std::to_string(2 << (rng() % 4)) + "},\"labels\":[\"" +
         labels[rng() % 5] + "\",\"" + labels[rng() % 5] + "\"],\"secs\":" + std::to_string(rng() % 3600) + "." +
         std::to_string(rng() % 10) + ",\"ok\":" + (rng() % 7 ? "true" : "false") + "}";
  }
  return s + "]";
}

// The first rows of `make` whose text reaches `bytes`.
template <class Make>
std::string of_size(std::size_t bytes, Make make) {
  std::size_t rows = 16;
  while (make(rows).size() < bytes) rows *= 2;
  std::size_t lo = rows / 2, hi = rows;
  while (lo + 1 < hi) {
    const std::size_t mid = (lo + hi) / 2;
    (make(mid).size() < bytes ? lo : hi) = mid;
  }
  return make(hi);
}

std::string records_of_size(std::size_t bytes) { return of_size(bytes, [](std::size_t n) { return records(n); }); }

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every real JSON tool output of the test data, in name order.
const std::vector<std::string>& real_json() {
  static const std::vector<std::string> blocks = [] {
    const std::filesystem::path data = std::filesystem::path(HV_SOURCE_DIR) / "tests" / "data";
    std::vector<std::filesystem::path> files;
    const auto take = [&](const char* dir, std::string_view suffix) {
      for (const auto& e : std::filesystem::directory_iterator(data / dir))
        if (e.path().filename().string().ends_with(suffix)) files.push_back(e.path());
    };
    take("nested", ".json");
    take("tool_outputs", ".json");
    take("text", "lock.json");
    take("engine", ".json");
    std::sort(files.begin(), files.end());
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(read_file(f));
    return out;
  }();
  return blocks;
}

std::string plain_text(std::size_t bytes) {
  std::mt19937 rng(5);
  const char* const words[] = {"request", "handled", "in", "ms", "by", "worker", "cache", "miss", "for", "key",
                               "user", "session", "expired", "retrying", "connection", "to", "upstream"};
  std::string s;
  for (int line = 0; s.size() < bytes; ++line) {
    s += "2026-12-14 10:" + std::to_string(10 + line % 50) + ":" + std::to_string(10 + line % 49) + " INFO ";
    for (int w = 0; w < 12; ++w) s += std::string(words[rng() % 17]) + (w == 11 ? "\n" : " ");
  }
  return s;
}

std::string request(const std::string& block) { return "{\"block\":" + hv::json::quote(block) + "}"; }

void run(benchmark::State& state, const std::string& block) {
  const std::string input = request(block);
  for (auto _ : state) {
    std::size_t n = 0;
    std::uint8_t* out = hv_compress(reinterpret_cast<const std::uint8_t*>(input.data()), input.size(), &n);
    hv_free(out, n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));

  // Share of one call's time spent inside the tokenizer.
  class Timed final : public hv::TokenCounter {
   public:
    std::size_t count(std::string_view text) const override {
      const auto t0 = std::chrono::steady_clock::now();
      const std::size_t n = inner_.count(text);
      spent += std::chrono::steady_clock::now() - t0;
      return n;
    }
    bool native() const override { return true; }
    mutable std::chrono::nanoseconds spent{0};

   private:
    hv::Tiktoken inner_;
  };
  auto timed = std::make_shared<Timed>();
  hv::Optimizer engine = hv::ffi::optimizer();
  engine.with_counter(timed);
  const auto t0 = std::chrono::steady_clock::now();
  hv::CallContext call(engine);
  const hv::Outcome o = engine.compress_block(block, call);
  (void)call.count(block);
  if (const auto* c = o.compressed()) (void)call.count(c->wire);
  const auto total = std::chrono::steady_clock::now() - t0;
  state.counters["token_share"] = static_cast<double>(timed->spent.count()) / static_cast<double>(total.count());
  state.counters["tokens"] = static_cast<double>(engine.count(block));
}

void BM_CompressRows100(benchmark::State& s) {
  static const std::string b = records(100);
  run(s, b);
}
void BM_CompressWideRows100(benchmark::State& s) {
  static const std::string b = wide_records(100);
  run(s, b);
}
void BM_CompressFlatWideRows100(benchmark::State& s) {
  static const std::string b = wide_records(100, false);
  run(s, b);
}
void BM_CompressJson100K(benchmark::State& s) {
  static const std::string b = records_of_size(100 * 1024);
  run(s, b);
}
void BM_CompressJson1M(benchmark::State& s) {
  static const std::string b = records_of_size(1024 * 1024);
  run(s, b);
}
void BM_CompressNested1M(benchmark::State& s) {
  static const std::string b = of_size(1024 * 1024, nested_records);
  run(s, b);
}
void BM_CompressText1M(benchmark::State& s) {
  static const std::string b = plain_text(1024 * 1024);
  run(s, b);
}
// hv_compress of about 1 MB of each text class of the tokenizer benchmark
// (0 prose, 1 code, 2 compact JSON, 3 pretty JSON, 4 logs, 5 multilingual,
// 6 emoji, 7 white space).
void BM_CompressTextClass(benchmark::State& s) {
  run(s, hv::bench::text_classes()[static_cast<std::size_t>(s.range(0))]);
}

// hv_compress over each real JSON tool output in turn; bytes/s over their
// total.
void BM_CompressRealJsonMix(benchmark::State& state) {
  std::vector<std::string> inputs;
  std::size_t total = 0;
  for (const std::string& b : real_json()) {
    inputs.push_back(request(b));
    total += b.size();
  }
  if (inputs.empty()) state.SkipWithError("no real JSON in the test data");
  for (auto _ : state) {
    for (const std::string& input : inputs) {
      std::size_t n = 0;
      std::uint8_t* out = hv_compress(reinterpret_cast<const std::uint8_t*>(input.data()), input.size(), &n);
      hv_free(out, n);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
  state.counters["files"] = static_cast<double>(inputs.size());
}
// The query-aware split with the engine's distilled embedder, as the request
// rewrite runs it with the cache guard off: rank the rows, keep a table of
// the best, offload the rest.
void run_split(benchmark::State& state, const std::string& block) {
  const hv::Optimizer engine = hv::ffi::optimizer();
  for (auto _ : state) {
    hv::CallContext call(engine);
    const hv::Outcome o = engine.compress_block_with_query(block, "which worker serves queue q3 as postgres", call);
    if (!o.offloaded()) state.SkipWithError("not split");
    benchmark::DoNotOptimize(o);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
}
void BM_SplitRows100(benchmark::State& s) {
  static const std::string b = records(100);
  run_split(s, b);
}
void BM_SplitJson100K(benchmark::State& s) {
  static const std::string b = records_of_size(100 * 1024);
  run_split(s, b);
}
BENCHMARK(BM_SplitRows100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitJson100K)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_CompressRows100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompressWideRows100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompressFlatWideRows100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompressJson100K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressJson1M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressNested1M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressText1M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressTextClass)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressRealJsonMix)->Unit(benchmark::kMillisecond);


// Peak resident memory that one call of an export adds, as a multiple of its
// input: free memory is returned to the system and the peak mark reset
// first, so the call cannot hide in pages that were resident already.
void run_peak(benchmark::State& state, std::uint8_t* (*fn)(const std::uint8_t*, std::size_t, std::size_t*),
              const std::string& input, std::string_view expect) {
  // The tokenizer, built by the first call of the process, is no part of
  // any call's peak.
  const std::string warm = request("warm up");
  std::size_t warm_len = 0;
  hv_free(hv_compress(reinterpret_cast<const std::uint8_t*>(warm.data()), warm.size(), &warm_len), warm_len);
  long worst = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const long before = hv::bench::start_peak();
    if (before < 0) {
      state.SkipWithError("cannot reset the peak resident size");
      break;
    }
    state.ResumeTiming();
    std::size_t n = 0;
    std::uint8_t* out = fn(reinterpret_cast<const std::uint8_t*>(input.data()), input.size(), &n);
    state.PauseTiming();
    worst = std::max(worst, hv::bench::peak_since(before));
    if (std::string_view(reinterpret_cast<const char*>(out), n).find(expect) == std::string_view::npos)
      state.SkipWithError("unexpected result");
    hv_free(out, n);
    state.ResumeTiming();
  }
  state.counters["peak_MB"] = static_cast<double>(worst) / 1e6;
  state.counters["peak_per_input_byte"] = static_cast<double>(worst) / static_cast<double>(input.size());
}

// hv_compress of a 20 MB JSON array of records (the json benchmark's corpus,
// with a small array in each record).
void BM_CompressPeakMemory(benchmark::State& state) {
  static const std::string input = request(hv::bench::records(20u << 20, true));
  run_peak(state, hv_compress, input, "\"kind\":\"compressed\"");
}
BENCHMARK(BM_CompressPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

// hv_verify of a 10 MB HVCOL wire and its certificate.
void BM_VerifyPeakMemory(benchmark::State& state) {
  static const std::string input = [] {
    const std::string block = records_of_size(16u << 20);
    const auto wire = hv::Columnar().try_encode(*hv::json::parse(block), hv::ByteCounter());
    if (!wire) return std::string();
    return "{\"wire\":" + hv::json::quote(wire->wire) + ",\"hash\":\"" + hv::certificate::certify(block) + "\"}";
  }();
  if (input.empty()) state.SkipWithError("no HVCOL wire");
  state.counters["wire_MB"] = static_cast<double>(input.size()) / 1e6;
  run_peak(state, hv_verify, input, "true");
}
BENCHMARK(BM_VerifyPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
