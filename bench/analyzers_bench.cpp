// Detector gate, extractors and content table on 1 MB texts. The gate runs
// on every candidate the engine might ship, so it must stay far below the
// tokenizer's cost for the same bytes. Throughput counts the original's
// bytes; the candidate (about as long) is scanned as well.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "analyzers/detectorgate.h"
#include "analyzers/extract.h"
#include "json/atom.h"
#include "json/reader.h"
#include "offload/content_table.h"

namespace {

constexpr std::size_t kMB = 1u << 20;

const char* const kWords[] = {"alpha", "build", "cache", "delta", "error", "fetch", "graph", "index",
                              "job",   "kernel", "label", "merge", "node",  "offset", "parse", "query"};

// Canonical JSON array of records, as the engine passes a JSON block.
std::string json_records(std::size_t target) {
  std::mt19937_64 rng(7);
  std::string s = "[";
  for (std::size_t i = 0; s.size() < target; ++i) {
    if (i) s += ',';
    s += "{\"active\":" + std::string(rng() % 2 ? "true" : "false");
    s += ",\"cpu\":" + std::to_string(rng() % 100) + "." + std::to_string(rng() % 100);
    s += ",\"id\":" + std::to_string(i);
    s += ",\"name\":\"" + std::string(kWords[rng() % 16]) + "-" + std::to_string(rng() % 1000) + "\"";
    s += ",\"path\":\"src/" + std::string(kWords[rng() % 16]) + "/mod.rs\"";
    s += ",\"state\":\"" + std::string(kWords[rng() % 16]) + "\"}";
  }
  return s + "]";
}

// The same records as a tab-separated table: a candidate of similar length
// that holds the same scalars.
std::string tsv_of(const std::string& json) {
  const auto v = hv::json::parse(json);
  std::string s = "active\tcpu\tid\tname\tpath\tstate";
  for (const auto& row : v->array_items()) {
    s += '\n';
    bool first = true;
    for (const auto& m : row.members().members()) {
      if (!first) s += '\t';
      first = false;
      if (m.value.is_bool())
        s += m.value.as_bool() ? "true" : "false";
      else
        s += m.value.text();
    }
  }
  return s;
}

// Search output: "path:line:text" lines, so both sides carry 200 claims.
std::string grep_lines(std::size_t target) {
  std::mt19937_64 rng(11);
  std::string s;
  while (s.size() < target) {
    s += "src/" + std::string(kWords[rng() % 16]) + ".rs:" + std::to_string(rng() % 5000) + ":    let " +
         kWords[rng() % 16] + " = " + kWords[rng() % 16] + "(" + std::to_string(rng() % 100) + ");\n";
  }
  return s;
}

// Prose with neither claims nor keyed numbers: every extractor scans it all.
std::string prose(std::size_t target) {
  std::mt19937_64 rng(13);
  std::string s;
  while (s.size() < target) {
    s += kWords[rng() % 16];
    s += rng() % 12 ? " " : ".\n";
  }
  return s;
}

void run_gate(benchmark::State& state, const std::string& original, const std::string& candidate) {
  for (auto _ : state) benchmark::DoNotOptimize(hv::detectorgate::detector_findings(original, candidate));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * original.size()));
}

void BM_GateJsonVsTable(benchmark::State& state) {
  static const std::string original = json_records(kMB);
  static const std::string candidate = tsv_of(original);
  run_gate(state, original, candidate);
}
BENCHMARK(BM_GateJsonVsTable)->Unit(benchmark::kMicrosecond);

void BM_GateGrepIdentical(benchmark::State& state) {
  static const std::string text = grep_lines(kMB);
  run_gate(state, text, text);
}
BENCHMARK(BM_GateGrepIdentical)->Unit(benchmark::kMicrosecond);

void BM_GateProseIdentical(benchmark::State& state) {
  static const std::string text = prose(kMB);
  run_gate(state, text, text);
}
BENCHMARK(BM_GateProseIdentical)->Unit(benchmark::kMicrosecond);

void BM_ArtifactsProse(benchmark::State& state) {
  static const std::string text = prose(kMB);
  for (auto _ : state) benchmark::DoNotOptimize(hv::analyzers::extract::artifacts_capped(text, 200));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ArtifactsProse)->Unit(benchmark::kMicrosecond);

void BM_NumbersProse(benchmark::State& state) {
  static const std::string text = prose(kMB);
  for (auto _ : state) benchmark::DoNotOptimize(hv::analyzers::extract::numbers_capped(text, 200));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NumbersProse)->Unit(benchmark::kMicrosecond);

void BM_ContentTable(benchmark::State& state) {
  static const std::string text = json_records(kMB);
  for (auto _ : state) benchmark::DoNotOptimize(hv::offload::content_table(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ContentTable)->Unit(benchmark::kMicrosecond);

}  // namespace
