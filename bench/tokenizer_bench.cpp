// cl100k_base counting: building the tokenizer, counting text classes, and
// long runs of white space at growing lengths (the time per byte must stay
// flat).
#include <benchmark/benchmark.h>

#include <string>

#include "engine/tokens.h"
#include "tokenizer/cl100k.h"

namespace {

const hv::cl100k::Tokenizer& tokenizer() { return hv::Tiktoken::cl100k(); }

void BM_Build(benchmark::State& state) {
  for (auto _ : state) {
    hv::cl100k::Tokenizer t;
    benchmark::DoNotOptimize(&t);
  }
}
BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond);

void BM_SpaceRun(benchmark::State& state) {
  const std::string text = std::string(static_cast<std::size_t>(state.range(0)), ' ') + "x";
  const auto& t = tokenizer();
  for (auto _ : state) benchmark::DoNotOptimize(t.count(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SpaceRun)->RangeMultiplier(8)->Range(64, 1 << 21);

}  // namespace
