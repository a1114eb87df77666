// hv_compress end to end on JSON arrays of records and on plain text, with
// the share of the time spent counting tokens.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>

#include "engine/optimizer.h"
#include "ffi/compress.h"
#include "halvorn.h"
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

std::string records_of_size(std::size_t bytes) {
  std::size_t rows = 16;
  while (records(rows).size() < bytes) rows *= 2;
  std::size_t lo = rows / 2, hi = rows;
  while (lo + 1 < hi) {
    const std::size_t mid = (lo + hi) / 2;
    (records(mid).size() < bytes ? lo : hi) = mid;
  }
  return records(hi);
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
void BM_CompressText1M(benchmark::State& s) {
  static const std::string b = plain_text(1024 * 1024);
  run(s, b);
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
BENCHMARK(BM_CompressText1M)->Unit(benchmark::kMillisecond);

}  // namespace
