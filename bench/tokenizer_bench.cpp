// cl100k_base counting: building the tokenizer, counting about 1 MB of each
// text class and of all of them mixed (single thread and many), and long runs
// of spaces at growing lengths, whose time per byte must stay nearly flat.
// tools/cl100k_speed.mjs compares the same classes with the reference.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "core/tokens.h"
#include "corpus.h"
#include "tokenizer/cl100k.h"

namespace {

const hv::cl100k::Tokenizer& tokenizer() { return hv::Tiktoken::cl100k(); }

// The eight text classes, about 1 MB each.
const std::vector<std::string>& corpus() { return hv::bench::text_classes(); }

void BM_Build(benchmark::State& state) {
  for (auto _ : state) {
    hv::cl100k::Tokenizer t;
    benchmark::DoNotOptimize(&t);
  }
}
BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond);

// Arg: the class (0 prose, 1 code, 2 compact JSON, 3 pretty JSON, 4 logs,
// 5 multilingual, 6 emoji, 7 white space), or 8 for all of them.
void BM_Count(benchmark::State& state) {
  const auto& texts = corpus();
  const std::size_t which = static_cast<std::size_t>(state.range(0));
  const auto& t = tokenizer();
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (which == texts.size() || which == i) {
        benchmark::DoNotOptimize(t.count(texts[i]));
        bytes += texts[i].size();
      }
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_Count)->DenseRange(0, 8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Count)->Arg(8)->ThreadRange(1, 8)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SpaceRun(benchmark::State& state) {
  const std::string text = std::string(static_cast<std::size_t>(state.range(0)), ' ') + "x";
  const auto& t = tokenizer();
  for (auto _ : state) benchmark::DoNotOptimize(t.count(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SpaceRun)->RangeMultiplier(8)->Range(64, 1 << 21);

}  // namespace
