// Offload previews on 1 MB texts of each kind, and a directory offload.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>

#include "json/atom.h"
#include "json/reader.h"
#include "offload/preview.h"
#include "offload/store.h"

namespace {

constexpr std::size_t kSize = 1u << 20;

std::string patch() {
  std::string s;
  for (int f = 0; s.size() < kSize; ++f) {
    s += "diff --git a/src/mod" + std::to_string(f) + ".rs b/src/mod" + std::to_string(f) + ".rs\n";
    s += "--- a/src/mod" + std::to_string(f) + ".rs\n+++ b/src/mod" + std::to_string(f) + ".rs\n";
    for (int h = 0; h < 8; ++h) {
      s += "@@ -" + std::to_string(h * 40) + ",7 +" + std::to_string(h * 40) + ",9 @@ impl Store {\n";
      s += "     let a = 1;\n-    let b = 2;\n+    let b = 3;\n+    pub fn resolve_" + std::to_string(h) + "(&self) {}\n";
    }
  }
  return s;
}

std::string source_code() {
  std::string s;
  for (int i = 0; s.size() < kSize; ++i) {
    s += "pub fn handler_" + std::to_string(i) + "(req: &Request) -> Result<Response> {\n";
    s += "    let body = req.body();\n    if body.is_empty() {\n        return Err(Error::Empty);\n    }\n";
    s += "    Ok(Response::new(body.len()))\n}\n\n";
  }
  return s;
}

std::string records() {
  std::mt19937 rng(3);
  std::string s = "[";
  for (int i = 0; s.size() < kSize; ++i) {
    if (i) s += ",";
    s += "{\"id\":" + std::to_string(i) + ",\"name\":\"svc-" + std::to_string(rng() % 500) +
         "\",\"state\":\"running\",\"cpu\":" + std::to_string(rng() % 100) + ",\"region\":\"eu-west-" +
         std::to_string(rng() % 3) + "\"}";
  }
  s += "]";
  return hv::atom::canonicalize(*hv::json::parse(s));
}

std::string json_object() {
  std::string s = "{";
  for (int i = 0; s.size() < kSize; ++i)
    s += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":{\"v\":[1,2,3],\"w\":\"text " + std::to_string(i) + "\"}";
  s += "}";
  return hv::atom::canonicalize(*hv::json::parse(s));
}

// A prose digest judges only the first 1000 sentences and needs them to be
// half the text, so prose is measured at the largest size that still gets one.
std::string prose() {
  const char* sentences[] = {
      "The scheduler retries failed jobs with an exponential backoff before it gives up on them. ",
      "Each worker keeps a local queue and steals from its neighbours when that queue runs dry. ",
      "Operators can pause a pipeline, inspect the pending tasks and resume it without data loss. ",
      "Metrics about latency and throughput are exported every ten seconds to the monitoring system. ",
  };
  std::string s;
  for (int i = 0; i < 990; ++i) {
    s += sentences[i % 4];
    if (i % 7 == 6) s += "\n\n";
  }
  return s;
}

std::string log_lines() {
  std::string s;
  for (int i = 0; s.size() < kSize; ++i)
    s += "2026-12-14T10:00:" + std::to_string(i % 60) + "Z INFO req=" + std::to_string(i) + " 200 12ms\n";
  return s;
}

void run(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(hv::offload::preview(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_PreviewDiff(benchmark::State& s) { static const std::string t = patch(); run(s, t); }
void BM_PreviewOutline(benchmark::State& s) { static const std::string t = source_code(); run(s, t); }
void BM_PreviewContentTable(benchmark::State& s) { static const std::string t = records(); run(s, t); }
void BM_PreviewJsonIndex(benchmark::State& s) { static const std::string t = json_object(); run(s, t); }
void BM_PreviewProse(benchmark::State& s) { static const std::string t = prose(); run(s, t); }
void BM_PreviewHead(benchmark::State& s) { static const std::string t = log_lines(); run(s, t); }
BENCHMARK(BM_PreviewDiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewOutline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewContentTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewJsonIndex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewProse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewHead)->Unit(benchmark::kMillisecond);

void BM_DirectoryOffload(benchmark::State& state) {
  char tmpl[] = "/tmp/hv_bench_store.XXXXXX";
  auto store = hv::Store::persistent(::mkdtemp(tmpl), hv::Store::default_ttl);
  const std::string text = log_lines();
  for (auto _ : state) benchmark::DoNotOptimize(store->offload(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DirectoryOffload)->Unit(benchmark::kMillisecond);

}  // namespace
