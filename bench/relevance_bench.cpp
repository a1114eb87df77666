// The embedding model and relevance selection: distilled::encode per KB of
// prose and of JSON rows, relevance::select over 1,000 rows with the model
// and lexically, the model's first-use build, and the memory it adds.
#include <benchmark/benchmark.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "relevance/distilled.h"
#include "relevance/relevance.h"

namespace {

using namespace hv;

// Resident set in KiB, from /proc/self/statm (0 where it is missing).
long resident_kib() {
  // The second field is the resident size in pages; times 4 gives KiB where pages are 4 KiB.
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return resident * 4;
}

// Must run first: it measures what the model's one-time build adds.
void BM_ModelFirstUseMemory(benchmark::State& state) {
  // model() builds on its first call, so the readings on either side of it bracket the build.
  const long before = resident_kib();
  const distilled::Model& m = distilled::model();
  const long after_build = resident_kib();
  // Touch every row, as a long varied text eventually would.
  std::string all;
  // A leading "##" is stripped so each entry's text appears as plain text in the input to encode.
  for (const auto& [entry, id] : m.vocab) {
    all += entry.starts_with("##") ? entry.substr(2) : entry;
    all += ' ';
  }
  benchmark::DoNotOptimize(distilled::encode(all));
  const long after_rows = resident_kib();
  // The loop only satisfies the framework; the readings are taken before it, and Iterations(1)
  // runs it once.
  for (auto _ : state) benchmark::DoNotOptimize(&m);
  state.counters["build_kib"] = static_cast<double>(after_build - before);
  state.counters["all_rows_kib"] = static_cast<double>(after_rows - before);
}
BENCHMARK(BM_ModelFirstUseMemory)->Iterations(1);

// The work of the first encode: the vocabulary map over the embedded text.
void BM_ModelBuild(benchmark::State& state) {
  for (auto _ : state) {
    // Builds a fresh Model each iteration, apart from the one that model() keeps.
    distilled::Model m = distilled::build(distilled::vocabulary_text());
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_ModelBuild)->Unit(benchmark::kMillisecond);

// Shared by prose and rows; the query words "network", "package" and "failed" are among them, so
// they can turn up in the rows' package names.
const char* const words[] = {"the",     "offload", "store",   "keeps",   "every",    "block",   "behind",
                             "marker",  "readers", "resolve", "detail",  "compress", "verbose", "outputs",
                             "install", "package", "version", "network", "interface", "disk",   "usage",
                             "process", "memory",  "failed",  "running", "service",  "error",   "request"};

// Twelve-word sentences from seed 3, with the size checked per sentence.
std::string prose(std::size_t target) {
  std::mt19937_64 rng(3);
  std::string s;
  while (s.size() < target) {
    for (int w = 0; w < 12; ++w) {
      if (w) s += ' ';
      s += words[rng() % std::size(words)];
    }
    s += ". ";
  }
  return s;
}

// Rows shaped like a package listing, as canonical JSON.
std::vector<std::string> rows(std::size_t n) {
  // A fixed seed makes rows(n) return the same rows on each call.
  std::mt19937_64 rng(5);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) {
    // The package name ends with the index i, so no two names are equal.
    out.push_back("{\"arch\":\"" + std::string(rng() % 2 ? "amd64" : "all") + "\",\"installed_kib\":" +
                  std::to_string(rng() % 100000) + ",\"package\":\"lib" + words[rng() % std::size(words)] + "-" +
                  words[rng() % std::size(words)] + std::to_string(i) + "\",\"status\":\"ii \",\"version\":\"" +
                  std::to_string(rng() % 10) + "." + std::to_string(rng() % 40) + "-" + std::to_string(rng() % 9) +
                  "\"}");
  }
  return out;
}

void BM_EncodeProse(benchmark::State& state) {
  // The prose passes range(0) by up to one sentence, so the byte rate uses the actual size.
  const std::string text = prose(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(distilled::encode(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_EncodeProse)->Arg(1024)->Arg(64 * 1024);

void BM_EncodeJsonRows(benchmark::State& state) {
  std::string text;
  // Rows are added until the text reaches range(0), so it ends up to one row past 1024 bytes and
  // never holds more than 64 rows.
  for (const auto& r : rows(64)) {
    if (text.size() >= static_cast<std::size_t>(state.range(0))) break;
    text += r;
  }
  for (auto _ : state) benchmark::DoNotOptimize(distilled::encode(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_EncodeJsonRows)->Arg(1024);

// Scores every document 0 and never claims dominance, so select ranks on its lexical side alone.
class ZeroEmbedder final : public Embedder {
 public:
  std::vector<double> semantic(std::string_view, std::span<const std::string> documents) const override {
    return std::vector<double>(documents.size(), 0.0);
  }
  bool dominant() const override { return false; }
};

void BM_SelectModel(benchmark::State& state) {
  const auto docs = rows(static_cast<std::size_t>(state.range(0)));
  const DistilledEmbedder model;
  // Picks 24 of the rows for the same query each iteration; the embedder is built once, outside
  // the loop.
  for (auto _ : state) benchmark::DoNotOptimize(relevance::select(docs, "which network package failed", 24, model));
  // Counts rows scored: range(0) per iteration.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SelectModel)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_SelectLexical(benchmark::State& state) {
  const auto docs = rows(static_cast<std::size_t>(state.range(0)));
  const ZeroEmbedder none;
  for (auto _ : state) benchmark::DoNotOptimize(relevance::select(docs, "which network package failed", 24, none));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SelectLexical)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
