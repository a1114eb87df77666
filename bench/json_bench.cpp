// JSON reader and writers on a 20 MB array of records of mixed field types;
// the reader on one object of 100,000 keys, and the reader's peak memory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "../tests/json/colliding_keys.h"
#include "corpus.h"
#include "peak.h"
#include "json/atom.h"
#include "json/reader.h"
#include "json/writer.h"

namespace {

// The 20 MB corpus, or its first records up to about `mb` megabytes.
const std::string& corpus(int mb = 20) {
  static const std::string twenty = hv::bench::records(20u << 20, true);
  static const std::string one = hv::bench::records(1u << 20, true);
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

// One object of 100,000 eight-letter keys: ordinary ones (arg 0), or keys
// that the old unkeyed index hash put into 256 neighbouring slots (arg 1),
// which took that index seconds instead of milliseconds. Both should read at
// the same speed.
const std::string& wide_object(bool crafted) {
  static const std::string ordinary = [] {
    std::vector<std::string> keys;
    for (int i = 0; i < 100000; ++i) keys.push_back("key" + std::to_string(10000000 + i).substr(3));
    return hv::test::object_of(keys);
  }();
  static const std::string hostile = hv::test::object_of(hv::test::colliding_keys(100000, 18, 256));
  return crafted ? hostile : ordinary;
}

void BM_WideObjectParse(benchmark::State& state) {
  const std::string& text = wide_object(state.range(0) != 0);
  for (auto _ : state) {
    auto v = hv::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WideObjectParse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_WideObjectDuplicateKeys(benchmark::State& state) {
  const std::string& text = wide_object(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(hv::atom::has_duplicate_keys(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WideObjectDuplicateKeys)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A JSON string holding about 10 MB of wire-like text: tab-separated lines
// with quotes, as a host sends a compressed wire back for verification.
const std::string& wire_in_string() {
  static const std::string text = [] {
    std::string s = "\"HVCOL 1\\n";
    for (int i = 0; s.size() < (10u << 20); ++i)
      s += std::to_string(i) + "\\talice" + std::to_string(i % 977) + "@example.com\\t\\\"running\\\"\\t" +
           std::to_string(i % 100) + ".5\\ttrue\\n";
    return s + "\"";
  }();
  return text;
}


// Peak resident memory that one parse adds, as a multiple of the input:
// free memory is returned to the system first and the peak mark reset, so
// the parse cannot hide in pages that were resident already.
void BM_ParsePeakMemory(benchmark::State& state) {
  const std::string& text = state.range(0) == 0 ? corpus() : wire_in_string();
  long worst = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const long before = hv::bench::start_peak();
    if (before < 0) {
      state.SkipWithError("cannot reset the peak resident size");
      break;
    }
    state.ResumeTiming();
    {
      auto v = hv::json::parse(text);
      benchmark::DoNotOptimize(v);
    }
    state.PauseTiming();
    worst = std::max(worst, hv::bench::peak_since(before));
    state.ResumeTiming();
  }
  state.counters["peak_MB"] = static_cast<double>(worst) / 1e6;
  state.counters["peak_per_input_byte"] = static_cast<double>(worst) / static_cast<double>(text.size());
}
// 0: the 20 MB array of records; 1: 10 MB of wire text in one JSON string.
BENCHMARK(BM_ParsePeakMemory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
