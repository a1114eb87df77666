// JSON reader and writers on a 20 MB array of records of mixed field types.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "json/atom.h"
#include "json/reader.h"
#include "json/writer.h"

namespace {

std::string records(std::size_t target_bytes) {
  std::mt19937_64 rng(42);
  const char* const names[] = {"alice", "bob", "carol", "dave", "erin", "frank", "grace", "heidi"};
  const char* const states[] = {"running", "stopped", "pending", "failed"};
  std::string s = "[";
  for (std::size_t i = 0; s.size() < target_bytes; ++i) {
    if (i) s += ',';
    s += "{\"id\":" + std::to_string(i);
    s += ",\"name\":\"" + std::string(names[rng() % 8]) + "\"";
    s += ",\"email\":\"" + std::string(names[rng() % 8]) + std::to_string(rng() % 1000) + "@example.com\"";
    s += ",\"state\":\"" + std::string(states[rng() % 4]) + "\"";
    s += ",\"cpu\":" + std::to_string(rng() % 100) + "." + std::to_string(rng() % 100);
    s += ",\"active\":" + std::string(rng() % 2 ? "true" : "false");
    s += ",\"tags\":[\"t" + std::to_string(rng() % 10) + "\",\"t" + std::to_string(rng() % 10) + "\"]";
    s += ",\"note\":\"line with \\\"quotes\\\" and caf\\u00e9 " + std::to_string(rng()) + "\"";
    s += ",\"parent\":null}";
  }
  s += "]";
  return s;
}

// The 20 MB corpus, or its first records up to about `mb` megabytes.
const std::string& corpus(int mb = 20) {
  static const std::string twenty = records(20u << 20);
  static const std::string one = records(1u << 20);
  return mb == 1 ? one : twenty;
}

void BM_ParseBuild(benchmark::State& state) {
  const std::string& text = corpus(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto v = hv::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseBuild)->Arg(20)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Validate(benchmark::State& state) {
  const std::string& text = corpus();
  for (auto _ : state) benchmark::DoNotOptimize(hv::json::is_json(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Validate)->Unit(benchmark::kMillisecond);

void BM_WriteCanonical(benchmark::State& state) {
  const auto v = hv::json::parse(corpus());
  std::string out;
  for (auto _ : state) {
    out.clear();
    hv::atom::write_canonical(*v, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_WriteCanonical)->Unit(benchmark::kMillisecond);

void BM_WriteCompact(benchmark::State& state) {
  const auto v = hv::json::parse(corpus());
  std::string out;
  for (auto _ : state) {
    out.clear();
    hv::json::write(*v, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_WriteCompact)->Unit(benchmark::kMillisecond);

void BM_DuplicateKeys(benchmark::State& state) {
  const std::string& text = corpus();
  for (auto _ : state) benchmark::DoNotOptimize(hv::atom::has_duplicate_keys(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DuplicateKeys)->Unit(benchmark::kMillisecond);

}  // namespace
