// JSON reader and writers on a 20 MB array of records of mixed field types.
#include <benchmark/benchmark.h>

#include <string>

#include "corpus.h"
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

}  // namespace
