// Offload previews on 1 MB texts of each kind, a directory offload, and a
// session through which many distinct tool outputs pass.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "halvorn.h"
#include "json/atom.h"
#include "json/reader.h"
#include "json/writer.h"
#include "offload/preview.h"
#include "offload/store.h"
#include "peak.h"

namespace {

// Each generator below appends whole units until the text reaches this 1 MiB, so a text ends up at
// kSize or a little over it by at most one unit.
constexpr std::size_t kSize = 1u << 20;

// The size is checked only after a whole file of eight hunks is appended, so the patch can
// overshoot kSize by one file's worth of lines.
std::string patch() {
  std::string s;
  for (int f = 0; s.size() < kSize; ++f) {
    s += "diff --git a/src/mod" + std::to_string(f) + ".rs b/src/mod" + std::to_string(f) + ".rs\n";
    s += "--- a/src/mod" + std::to_string(f) + ".rs\n+++ b/src/mod" + std::to_string(f) + ".rs\n";
    for (int h = 0; h < 8; ++h) {
      // Hunks start 40 lines apart, e.g. h = 2 gives "@@ -80,7 +80,9 @@", and each claims seven
      // old and nine new lines.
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

// The fixed seed makes the records the same on every run; the text is parsed and written
// canonical, so the preview sees the canonical form, whose size need not equal kSize.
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
  // The four sentences are used in turn for 990 sentences, just under the 1000 the digest judges.
  const char* sentences[] = {
      "The scheduler retries failed jobs with an exponential backoff before it gives up on them. ",
      "Each worker keeps a local queue and steals from its neighbours when that queue runs dry. ",
      "Operators can pause a pipeline, inspect the pending tasks and resume it without data loss. ",
      "Metrics about latency and throughput are exported every ten seconds to the monitoring system. ",
  };
  std::string s;
  for (int i = 0; i < 990; ++i) {
    s += sentences[i % 4];
    // A paragraph break follows every seventh sentence (i = 6, 13, …, 986), 141 breaks in all.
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

// Only the preview is timed; the text is built beforehand and bytes processed counts the input
// size per iteration.
void run(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(hv::offload::preview(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Each text is a function-local static, built once on the first run and outside the timed loop.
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
  // Every iteration offloads the same log text into one persistent store under a fresh temporary
  // directory.
  auto store = hv::Store::persistent(::mkdtemp(tmpl), hv::Store::default_ttl);
  const std::string text = log_lines();
  for (auto _ : state) benchmark::DoNotOptimize(store->offload(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DirectoryOffload)->Unit(benchmark::kMillisecond);

// One session (resolver tool "halvorn_resolve", with or without an offload
// directory) through which distinct tool outputs of about 8 KB pass, one
// hv_rewrite call each: an Anthropic request with one tool call and its
// result, as a host sends them turn by turn. Log text is kept as it is by the
// prompt-cache guard (it has no content table); record tables are offloaded
// under HV_OFFLOAD_MODE=always. Reports the wall time, the resident memory at
// the start, at its peak and at the end (the session still open), and what
// the directory holds. HV_BENCH_OUTPUTS sets the number of outputs (20,000).
std::size_t session_outputs() {
  const char* n = std::getenv("HV_BENCH_OUTPUTS");
  // Unset or empty gives 20,000; strtoul turns a value with no leading digits into 0, which runs
  // no outputs.
  return n && *n ? std::strtoul(n, nullptr, 10) : 20000;
}

std::string log_output(std::size_t i) {
  // Seeding with the index makes each output distinct from the others yet the same on every run.
  std::mt19937 rng(static_cast<unsigned>(i));
  const char* const levels[] = {"INFO", "INFO", "WARN", "ERROR"};
  std::string s;
  // Whole lines are appended until at least 8000 bytes, so an output is slightly over 8 KB.
  while (s.size() < 8000) {
    s += "2026-03-" + std::to_string(10 + rng() % 19) + "T08:" + std::to_string(10 + rng() % 50) + ":" +
         std::to_string(10 + rng() % 50) + "Z " + levels[rng() % 4] + " api[" + std::to_string(rng() % 64) +
         "]: request " + std::to_string(rng()) + " took " + std::to_string(rng() % 900) + " ms\n";
  }
  return s;
}

std::string records_output(std::size_t i) {
  std::mt19937 rng(static_cast<unsigned>(i));
  const char* const states[] = {"running", "stopped", "pending", "failed"};
  std::string s = "[";
  // About 80 records fit in 8000 bytes, so ids i * 1000 + r stay distinct across outputs.
  for (std::size_t r = 0; s.size() < 8000; ++r) {
    if (r) s += ',';
    s += "{\"id\":" + std::to_string(i * 1000 + r) + ",\"host\":\"node-" + std::to_string(rng() % 5000) +
         "\",\"state\":\"" + states[rng() % 4] + "\",\"cpu\":" + std::to_string(rng() % 100) +
         ",\"owner\":\"team-" + std::to_string(rng() % 40) + "\",\"build\":\"" + std::to_string(rng()) + "\"}";
  }
  return s + "]";
}

// The output goes in as the content of a single tool_result that answers a bash tool_use, quoted
// as a JSON string.
std::string one_turn_request(const std::string& output) {
  return R"({"model":"claude-sonnet-4-5","max_tokens":1024,"messages":[{"role":"user","content":"Check the fleet."},)"
         R"({"role":"assistant","content":[{"type":"tool_use","id":"toolu_1","name":"bash","input":{}}]},)"
         R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_1","content":)" +
         hv::json::quote(output) + "}]}]}";
}

void BM_SessionOfDistinctOutputs(benchmark::State& st) {
  const bool records = st.range(0) != 0;
  const bool with_dir = st.range(1) != 0;
  // The mode is set or cleared before the loop, so every session made below sees it; it is cleared
  // again after the loop.
  if (records)
    ::setenv("HV_OFFLOAD_MODE", "always", 1);
  else
    ::unsetenv("HV_OFFLOAD_MODE");
  const std::size_t n = session_outputs();
  for (auto _ : st) {
    char tmpl[] = "/tmp/hv_bench_session.XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    const std::string blobs = dir + "/blobs";
    const std::string config = with_dir ? R"({"resolver":"halvorn_resolve","offload_dir":)" + hv::json::quote(blobs) + "}"
                                        : R"({"resolver":"halvorn_resolve"})";
    // The tokenizer and the per-thread caches are built before the count.
    hv_session* warm = hv_session_new(nullptr, 0);
    // The warm-up uses output index n, which the measured loop (0 to n - 1) never produces, so no
    // measured output repeats it.
    const std::string warm_request = one_turn_request(log_output(n));
    std::size_t warm_len = 0;
    hv_free(hv_rewrite(warm, reinterpret_cast<const std::uint8_t*>(warm_request.data()), warm_request.size(),
                       &warm_len),
            warm_len);
    hv_session_free(warm);
    // Resetting the peak mark after the warm-up means the VmHWM read later reflects this session's
    // run, not the warm-up.
    const long start = hv::bench::start_peak();
    hv_session* session = hv_session_new(reinterpret_cast<const std::uint8_t*>(config.data()), config.size());
    std::size_t offloaded = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::string request = one_turn_request(records ? records_output(i) : log_output(i));
      std::size_t len = 0;
      std::uint8_t* out =
          hv_rewrite(session, reinterpret_cast<const std::uint8_t*>(request.data()), request.size(), &len);
      // An output counts as offloaded when its rewritten request contains the "<<hvload:" marker.
      offloaded += std::string_view(reinterpret_cast<const char*>(out), len).find("<<hvload:") != std::string_view::npos;
      hv_free(out, len);
    }
    // Counters, the directory scan and cleanup happen with timing paused, so the reported real
    // time covers only the rewrites.
    st.PauseTiming();
    const double mb = 1e6;
    st.counters["rss_start_MB"] = static_cast<double>(start) / mb;
    st.counters["rss_peak_MB"] = static_cast<double>(hv::bench::status_bytes("VmHWM")) / mb;
    // Both the peak and the end figures are read before the session is freed, so they include what
    // the open session holds.
    st.counters["rss_end_MB"] = static_cast<double>(hv::bench::status_bytes("VmRSS")) / mb;
    hv_session_free(session);
    double bytes = 0, files = 0;
    std::error_code ec;
    // With no offload directory the blobs path does not exist; the error_code overload then yields
    // no entries and the counters stay 0.
    for (const auto& e : std::filesystem::directory_iterator(blobs, ec)) {
      bytes += static_cast<double>(e.file_size());
      files += 1;
    }
    st.counters["dir_MB"] = bytes / mb;
    st.counters["blobs"] = files;
    st.counters["offloaded"] = static_cast<double>(offloaded);
    // The whole temporary directory, blobs included, is removed each iteration.
    std::filesystem::remove_all(dir);
    st.ResumeTiming();
  }
  ::unsetenv("HV_OFFLOAD_MODE");
}
// Four cases: log or record outputs, each with and without an offload directory, one iteration
// each, timed in wall-clock seconds.
BENCHMARK(BM_SessionOfDistinctOutputs)
    ->ArgNames({"records", "dir"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
