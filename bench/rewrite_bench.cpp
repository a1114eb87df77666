// The request rewrite on a 1 MB Anthropic request with 50 tool outputs of
// about 20 KB each (records, logs, listings): the first rewrite, which
// decides every output, and the replay of the frozen request that every
// later turn of the conversation costs. Both include reading the request and
// writing it back, as the rewrite call does; reading and writing alone are
// measured beside them.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <random>
#include <string>

#include "corpus.h"
#include "ffi/compress.h"
#include "halvorn.h"
#include "json/reader.h"
#include "json/writer.h"
#include "rewrite/proxy.h"

namespace {

// Days run 10 to 28 and minutes and seconds 10 to 59, so each field has two digits; INFO is drawn
// three times as often as WARN or ERROR.
std::string log_lines(std::size_t bytes, unsigned seed) {
  std::mt19937 rng(seed);
  const char* const levels[] = {"INFO", "INFO", "INFO", "WARN", "ERROR"};
  std::string s;
  while (s.size() < bytes) {
    s += "2026-01-" + std::to_string(10 + rng() % 19) + "T12:" + std::to_string(10 + rng() % 50) + ":" +
         std::to_string(10 + rng() % 50) + "Z " + levels[rng() % 5] + " worker[" + std::to_string(1000 + rng() % 64) +
         "]: processed job " + std::to_string(rng() % 1000000) + " in " + std::to_string(rng() % 900) + " ms\n";
  }
  return s;
}

// An ls -l style listing: a total line, then entries with one of four modes and names lib0 to
// lib4999 with a version suffix.
std::string listing(std::size_t bytes, unsigned seed) {
  std::mt19937 rng(seed);
  const char* const modes[] = {"-rw-r--r--", "-rwxr-xr-x", "drwxr-xr-x", "lrwxrwxrwx"};
  std::string s = "total " + std::to_string(rng() % 900000) + "\n";
  while (s.size() < bytes) {
    s += std::string(modes[rng() % 4]) + "  1 root root " + std::to_string(rng() % 9000000) + " Dec " +
         std::to_string(1 + rng() % 28) + " 16:0" + std::to_string(rng() % 10) + " lib" + std::to_string(rng() % 5000) +
         ".so." + std::to_string(rng() % 9) + "\n";
  }
  return s;
}

// Rotates the four kinds by i % 4. The record outputs grow by 37 bytes per index, so i = 0 asks
// for 20,000 bytes and i = 4 for 20,148; logs and listings take i as their seed.
std::string output(std::size_t i) {
  constexpr std::size_t kBytes = 20000;
  switch (i % 4) {
    case 0:
      return hv::bench::records(kBytes + i * 37, false);
    case 1:
      return hv::bench::records(kBytes + i * 37, true);
    case 2:
      return log_lines(kBytes, static_cast<unsigned>(i));
    default:
      return listing(kBytes, static_cast<unsigned>(i));
  }
}

// The request: 50 turns of one tool call each.
const std::string& request_text() {
  // Built once, on first call. Each of the 50 steps pairs an assistant tool_use with id toolu_<i>
  // and a user tool_result naming that id, holding output(i) as a quoted JSON string.
  static const std::string text = [] {
    std::string messages = R"([{"role":"user","content":"Audit the fleet."})";
    for (std::size_t i = 0; i < 50; ++i) {
      const std::string id = "\"toolu_" + std::to_string(i) + "\"";
      messages += R"(,{"role":"assistant","content":[{"type":"text","text":"Next."},{"type":"tool_use","id":)" + id +
                  R"(,"name":"bash","input":{"command":"inspect"}}]},{"role":"user","content":[)"
                  R"({"type":"tool_result","tool_use_id":)" +
                  id + R"(,"content":)" + hv::json::quote(output(i)) + "}]}";
    }
    return R"({"model":"claude-sonnet-4-5","max_tokens":4096,"tools":[{"name":"bash"},{"name":"halvorn_resolve"}],)"
           R"("messages":)" +
           messages + "]}";
  }();
  return text;
}

// Parse, rewrite with a fresh engine over the session's store, write.
std::string rewrite_once(const hv::StoreHandle& store, hv::FreezeState& state,
                         std::vector<hv::BlockStat>* out_stats = nullptr) {
  // Parsing inside the function puts reading in every measurement and gives rewrite a fresh value
  // to change, which to_string then writes.
  std::optional<hv::json::Value> request = hv::json::parse(request_text());
  // A new engine each call, but over the caller's store and with the caller's FreezeState, so a
  // later call sees what an earlier one decided.
  hv::Optimizer engine = hv::ffi::optimizer();
  engine.with_shared_store(store);
  std::vector<hv::BlockStat> stats = hv::proxy::rewrite(*request, engine, {}, state);
  benchmark::DoNotOptimize(stats.data());
  if (out_stats) *out_stats = std::move(stats);
  return hv::json::to_string(*request);
}

void BM_ReplayFrozenRequest(benchmark::State& st) {
  ::unsetenv("HV_OFFLOAD_MODE");
  // Store and freeze state outlive the loop: the untimed first rewrite decides every output, and
  // each timed call replays against that state.
  const auto store = std::make_shared<hv::Store>();
  hv::FreezeState state;
  std::vector<hv::BlockStat> stats;
  const std::string first = rewrite_once(store, state, &stats);
  double inline_ = 0, offloaded = 0, kept = 0;
  // A block with a kept_reason counts as kept; otherwise inline blocks count as compressed and the
  // rest as offloaded. Only the first rewrite is counted.
  for (const hv::BlockStat& s : stats) (s.kept_reason.empty() ? (s.is_inline ? inline_ : offloaded) : kept) += 1;
  st.counters["compressed"] = inline_;
  st.counters["offloaded"] = offloaded;
  st.counters["kept"] = kept;
  for (auto _ : st) {
    const std::string again = rewrite_once(store, state);
    // Any replay whose bytes differ from the first output is flagged, and the loop keeps running.
    if (again != first) st.SkipWithError("replay differs from the first rewrite");
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * request_text().size()));
  st.counters["request_bytes"] = static_cast<double>(request_text().size());
  st.counters["rewritten_bytes"] = static_cast<double>(first.size());
}
BENCHMARK(BM_ReplayFrozenRequest)->Unit(benchmark::kMillisecond);

void BM_FirstRewrite(benchmark::State& st) {
  ::unsetenv("HV_OFFLOAD_MODE");
  (void)request_text();  // built once, outside the timing
  for (auto _ : st) {
    // A new store and state each iteration make every timed call a first rewrite; building them is
    // timed too.
    const auto store = std::make_shared<hv::Store>();
    hv::FreezeState state;
    benchmark::DoNotOptimize(rewrite_once(store, state));
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * request_text().size()));
}
BENCHMARK(BM_FirstRewrite)->Unit(benchmark::kMillisecond);

// The same through the C interface, as a host calls it: hv_rewrite on a
// session over an offload directory, result buffer and statistics included.
std::string call_rewrite(hv_session* session) {
  const std::string& in = request_text();
  std::size_t n = 0;
  // hv_rewrite sets n to the length of the buffer it returns; the bytes are copied before hv_free
  // releases it with that length.
  std::uint8_t* out = hv_rewrite(session, reinterpret_cast<const std::uint8_t*>(in.data()), in.size(), &n);
  std::string result(reinterpret_cast<const char*>(out), n);
  hv_free(out, n);
  return result;
}

hv_session* directory_session() {
  // mkdtemp fills in the XXXXXX of the local array and creates that directory, which the config
  // names as offload_dir.
  char tmpl[] = "/tmp/hv_rewrite_bench.XXXXXX";
  const std::string config = "{\"offload_dir\":" + hv::json::quote(::mkdtemp(tmpl)) + "}";
  return hv_session_new(reinterpret_cast<const std::uint8_t*>(config.data()), config.size());
}

void BM_HvRewriteReplay(benchmark::State& st) {
  ::unsetenv("HV_OFFLOAD_MODE");
  hv_session* session = directory_session();
  const std::string first = call_rewrite(session);
  // Only the text before the last ",\"stats\":" is compared, so the statistics after it may differ
  // between calls; with no such marker the whole output is compared.
  const std::string request_part = first.substr(0, first.rfind(",\"stats\":"));
  for (auto _ : st) {
    const std::string again = call_rewrite(session);
    if (again.compare(0, request_part.size(), request_part) != 0) st.SkipWithError("replay differs");
  }
  hv_session_free(session);
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * request_text().size()));
}
BENCHMARK(BM_HvRewriteReplay)->Unit(benchmark::kMillisecond);

void BM_HvRewriteFirst(benchmark::State& st) {
  ::unsetenv("HV_OFFLOAD_MODE");
  (void)request_text();
  for (auto _ : st) {
    // Creating and freeing the session are paused out, so only the hv_rewrite call and its copy
    // are timed; each iteration gets a new directory.
    st.PauseTiming();
    hv_session* session = directory_session();
    st.ResumeTiming();
    benchmark::DoNotOptimize(call_rewrite(session));
    st.PauseTiming();
    hv_session_free(session);
    st.ResumeTiming();
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * request_text().size()));
}
BENCHMARK(BM_HvRewriteFirst)->Unit(benchmark::kMillisecond);

// Reading and writing the request alone: the floor under a replay.
void BM_ReadAndWriteRequest(benchmark::State& st) {
  (void)request_text();  // built once, outside the timing
  for (auto _ : st) {
    std::optional<hv::json::Value> request = hv::json::parse(request_text());
    benchmark::DoNotOptimize(hv::json::to_string(*request));
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * request_text().size()));
}
BENCHMARK(BM_ReadAndWriteRequest)->Unit(benchmark::kMillisecond);

}  // namespace
