// Memory the library keeps between calls, as resident anonymous memory
// (RssAnon) of the process: the cl100k_base tokenizer that the first counting
// call builds, and what a thread that has made calls on about a megabyte
// keeps while it idles, and what sixteen threads keep after a 10 MB call
// each. The "Memory kept between calls" figures of
// include/halvorn.h come from this program, run as a whole in a process of
// its own (the thread is measured first, on an allocator nothing else has
// used yet):
//   build/bench/memory_bench
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corpus.h"
#include "halvorn.h"
#include "json/block_cache.h"
#include "json/writer.h"
#include "peak.h"
#include "tokenizer/cl100k.h"

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

// Resident anonymous memory after free memory went back to the system.
long trimmed_anon() {
  malloc_trim(0);
  return hv::bench::status_bytes("RssAnon");
}

std::string call(std::uint8_t* (*fn)(const std::uint8_t*, std::size_t, std::size_t*), const std::string& in) {
  std::size_t n = 0;
  std::uint8_t* out = fn(reinterpret_cast<const std::uint8_t*>(in.data()), in.size(), &n);
  std::string text(reinterpret_cast<const char*>(out), n);
  hv_free(out, n);
  return text;
}

std::string block_request(const std::string& block) { return "{\"block\":" + hv::json::quote(block) + "}"; }

// An Anthropic request of about 1 MB: 50 tool results of about 20 KB, records
// and logs in turn.
std::string rewrite_request() {
  std::string results;
  for (int i = 0; i < 50; ++i) {
    std::string text = hv::bench::records(20000 + static_cast<std::size_t>(i) * 37, i % 2 == 1);
    if (i % 4 == 3) text = hv::bench::text_classes()[4].substr(static_cast<std::size_t>(i) * 20000, 20000);
    results += std::string(i ? "," : "") + R"({"type":"tool_result","tool_use_id":"t)" + std::to_string(i) +
               R"(","content":)" + hv::json::quote(text) + "}";
  }
  return R"({"model":"claude-sonnet-4-5","messages":[{"role":"user","content":"Audit."},)"
         R"({"role":"user","content":[)" +
         results + "]}]}";
}


// A thread calls hv_compress on 1 MB of JSON records and on 1 MB of logs, and
// hv_rewrite on a 1 MB request, three times each, then idles. Reported:
// what the process holds more while the thread idles (kept_MiB), the same
// after malloc_trim (kept_trimmed_MiB), the JSON tree memory among it
// (json_tree_MiB), and what is left after the thread has exited
// (after_exit_MiB).
void BM_IdleThreadKeeps(benchmark::State& state) {
  const std::string json = block_request(hv::bench::records(1u << 20, true));
  const std::string logs = block_request(hv::bench::text_classes()[4]);
  const std::string request = rewrite_request();
  // What the process builds once (the tokenizer, tables of first use) is no
  // part of a thread's memory: the main thread makes the same calls first.
  {
    hv_session* session = hv_session_new(nullptr, 0);
    (void)call(hv_compress, json);
    (void)call(hv_compress, logs);
    std::size_t n = 0;
    hv_free(hv_rewrite(session, reinterpret_cast<const std::uint8_t*>(request.data()), request.size(), &n), n);
    hv_session_free(session);
  }
  double kept = 0, trimmed = 0, after_exit = 0, json_tree = 0;
  for (auto _ : state) {
    const long base = trimmed_anon();
    std::mutex mu;
    std::condition_variable cv;
    bool idle = false, done = false;
    std::thread worker([&] {
      hv_session* session = hv_session_new(nullptr, 0);
      for (int i = 0; i < 3; ++i) {
        benchmark::DoNotOptimize(call(hv_compress, json));
        benchmark::DoNotOptimize(call(hv_compress, logs));
        std::size_t n = 0;
        hv_free(hv_rewrite(session, reinterpret_cast<const std::uint8_t*>(request.data()), request.size(), &n), n);
      }
      hv_session_free(session);
      json_tree = static_cast<double>(hv::json::detail::thread_kept_bytes()) / kMiB;
      std::unique_lock lock(mu);
      idle = true;
      cv.notify_all();
      cv.wait(lock, [&] { return done; });
    });
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return idle; });
    }
    kept = static_cast<double>(hv::bench::status_bytes("RssAnon") - base) / kMiB;
    trimmed = static_cast<double>(trimmed_anon() - base) / kMiB;
    {
      std::lock_guard lock(mu);
      done = true;
    }
    cv.notify_all();
    worker.join();
    after_exit = static_cast<double>(trimmed_anon() - base) / kMiB;
  }
  state.counters["kept_MiB"] = kept;
  state.counters["kept_trimmed_MiB"] = trimmed;
  state.counters["json_tree_MiB"] = json_tree;
  state.counters["after_exit_MiB"] = after_exit;
}
BENCHMARK(BM_IdleThreadKeeps)->Iterations(1)->Unit(benchmark::kMillisecond);

// Sixteen threads each call hv_compress once on 10 MB (arg 0: an array of
// records, 1: plain text), all at once, then idle together. Reported per
// thread: what the process holds more while they idle, as the allocator
// with its default settings leaves it (kept_per_thread_MiB) and after
// malloc_trim (kept_trimmed_per_thread_MiB); and, for the process, what is
// left after they have exited (after_exit_MiB).
void BM_SixteenThreadsKeep(benchmark::State& state) {
  constexpr int kThreads = 16;
  const bool text = state.range(0) == 1;
  const std::string input = block_request(text ? hv::bench::plain_text(10'000'000) : hv::bench::records(10'000'000, true));
  // The tokenizer and the tables of first use are built by a small call of
  // the main thread.
  (void)call(hv_compress, block_request(hv::bench::records(20000, true)));
  double kept = 0, trimmed = 0, after_exit = 0;
  for (auto _ : state) {
    const long base = trimmed_anon();
    std::mutex mu;
    std::condition_variable cv;
    int idle = 0;
    bool done = false;
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
      workers.emplace_back([&] {
        benchmark::DoNotOptimize(call(hv_compress, input));
        std::unique_lock lock(mu);
        ++idle;
        cv.notify_all();
        cv.wait(lock, [&] { return done; });
      });
    }
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return idle == kThreads; });
    }
    kept = static_cast<double>(hv::bench::status_bytes("RssAnon") - base) / kMiB / kThreads;
    trimmed = static_cast<double>(trimmed_anon() - base) / kMiB / kThreads;
    {
      std::lock_guard lock(mu);
      done = true;
    }
    cv.notify_all();
    for (std::thread& w : workers) w.join();
    after_exit = static_cast<double>(trimmed_anon() - base) / kMiB;
  }
  state.counters["kept_per_thread_MiB"] = kept;
  state.counters["kept_trimmed_per_thread_MiB"] = trimmed;
  state.counters["after_exit_MiB"] = after_exit;
  state.SetLabel(text ? "plain text" : "records");
}
BENCHMARK(BM_SixteenThreadsKeep)->DenseRange(0, 1)->Iterations(1)->Unit(benchmark::kMillisecond);

// The tokenizer's tables: resident memory that one cl100k_base tokenizer
// holds, as the process-wide one that the first counting call builds and
// never frees.
void BM_TokenizerTables(benchmark::State& state) {
  long kept = -1;
  for (auto _ : state) {
    const long before = trimmed_anon();
    const auto* tokenizer = new hv::cl100k::Tokenizer();
    kept = trimmed_anon() - before;
    benchmark::DoNotOptimize(tokenizer->count("x"));
    delete tokenizer;
  }
  state.counters["kept_MiB"] = static_cast<double>(kept) / kMiB;
}
BENCHMARK(BM_TokenizerTables)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
