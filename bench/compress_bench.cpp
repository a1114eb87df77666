// hv_compress end to end: on JSON arrays of records, on the real JSON and
// text tool outputs of the source tree and on generated text classes, with
// the share of the time spent counting tokens and the bytes handed to the
// counter per input byte; the peak memory of whole hv_compress and hv_verify
// calls; wall time, page faults and system time from 10 to 50 MB with the
// growth exponent; and inputs of unusual shape against ordinary text.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "codecs/columnar.h"
#include "corpus.h"
#include "count_probe.h"
#include "peak.h"
#include "real_data.h"
#include "engine/certificate.h"
#include "engine/optimizer.h"
#include "ffi/compress.h"
#include "halvorn.h"
#include "json/reader.h"
#include "json/writer.h"

namespace {

// Records with more fields: 100 of them are about 10,000 tokens. With
// nested tags they are no flat table; without, they are.
std::string wide_records(std::size_t rows, bool nested = true) {
  std::mt19937 rng(13);
  const char* const regions[] = {"eu-west-1", "us-east-2", "ap-south-1"};
  std::string s = "[";
  for (std::size_t i = 0; i < rows; ++i) {
    if (i) s += ",";
    s += "{\"id\":\"i-" + std::to_string(0x10000000 + rng() % 0x0fffffff) + "\",\"name\":\"web-" +
         std::to_string(i) + "\",\"region\":\"" + regions[rng() % 3] + "\",\"type\":\"m5.large\",\"state\":\"running\"," +
         "\"launched\":\"2026-12-0" + std::to_string(1 + rng() % 9) + "T0" + std::to_string(rng() % 10) + ":1" +
         std::to_string(rng() % 10) + ":00Z\",\"private_ip\":\"10.0." + std::to_string(rng() % 256) + "." +
         std::to_string(rng() % 256) + "\",\"cpu\":" + std::to_string(rng() % 100) + ",\"mem_mib\":" +
         std::to_string(rng() % 16384) +
         (nested ? ",\"tags\":{\"team\":\"payments\",\"env\":\"prod\"}}" : ",\"team\":\"payments\",\"env\":\"prod\"}");
  }
  return s + "]";
}

// Records that each hold a small object and a small array: no flat table.
std::string nested_records(std::size_t rows) {
  std::mt19937 rng(17);
  const char* const kinds[] = {"build", "test", "deploy", "lint"};
  const char* const labels[] = {"ci", "nightly", "release", "flaky", "slow"};
  std::string s = "[";
  for (std::size_t i = 0; i < rows; ++i) {
    if (i) s += ",";
    s += "{\"id\":" + std::to_string(50000 + i) + ",\"kind\":\"" + kinds[rng() % 4] + "\",\"runner\":{\"host\":\"ci-" +
         std::to_string(rng() % 40) + "\",\"cores\":" + std::to_string(2 << (rng() % 4)) + "},\"labels\":[\"" +
         labels[rng() % 5] + "\",\"" + labels[rng() % 5] + "\"],\"secs\":" + std::to_string(rng() % 3600) + "." +
         std::to_string(rng() % 10) + ",\"ok\":" + (rng() % 7 ? "true" : "false") + "}";
  }
  return s + "]";
}

// The first rows of `make` whose text reaches `bytes`.
template <class Make>
std::string of_size(std::size_t bytes, Make make) {
  std::size_t rows = 16;
  while (make(rows).size() < bytes) rows *= 2;
  std::size_t lo = rows / 2, hi = rows;
  while (lo + 1 < hi) {
    const std::size_t mid = (lo + hi) / 2;
    (make(mid).size() < bytes ? lo : hi) = mid;
  }
  return make(hi);
}

std::string request(std::string_view block) { return "{\"block\":" + hv::json::quote(block) + "}"; }

void call_compress(const std::string& input) {
  std::size_t n = 0;
  std::uint8_t* out = hv_compress(reinterpret_cast<const std::uint8_t*>(input.data()), input.size(), &n);
  hv_free(out, n);
}

// Counters of the steps of hv_compress on `blocks`, run once with a counter
// that tallies what it is handed (see count_probe.h): the share of the time
// spent counting tokens (token_share), the bytes handed to the counter per
// input byte (counted_per_byte) and the counter's calls per block
// (count_calls).
void probe_counters(benchmark::State& state, const std::vector<std::string_view>& blocks) {
  const auto counter = std::make_shared<hv::bench::TallyCounter>();
  std::size_t bytes = 0;
  std::chrono::nanoseconds total{0};
  for (const std::string_view block : blocks) {
    total += hv::bench::probe_compress(block, counter).total;
    bytes += block.size();
  }
  state.counters["token_share"] = static_cast<double>(counter->spent.count()) / static_cast<double>(total.count());
  state.counters["counted_per_byte"] = static_cast<double>(counter->bytes) / static_cast<double>(bytes);
  state.counters["count_calls"] = static_cast<double>(counter->calls) / static_cast<double>(blocks.size());
}

void run(benchmark::State& state, const std::string& block) {
  const std::string input = request(block);
  for (auto _ : state) call_compress(input);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(block.size()));
  probe_counters(state, {block});
  state.counters["tokens"] = static_cast<double>(hv::Tiktoken().count(block));
}

// hv_compress over each file of a mix in turn; bytes/s over their total.
void run_mix(benchmark::State& state, const std::vector<hv::bench::RealFile>& files) {
  std::vector<std::string> inputs;
  std::vector<std::string_view> blocks;
  std::size_t total = 0;
  for (const hv::bench::RealFile& f : files) {
    inputs.push_back(request(f.text));
    blocks.push_back(f.text);
    total += f.text.size();
  }
  if (inputs.empty()) state.SkipWithError("no such files in the source tree");
  for (auto _ : state)
    for (const std::string& input : inputs) call_compress(input);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(total));
  state.counters["files"] = static_cast<double>(inputs.size());
  state.counters["bytes"] = static_cast<double>(total);
  if (!blocks.empty()) probe_counters(state, blocks);
}

void BM_CompressRows100(benchmark::State& s) {
  static const std::string b = hv::bench::ps_records(100);
  run(s, b);
}
void BM_CompressWideRows100(benchmark::State& s) {
  static const std::string b = wide_records(100);
  run(s, b);
}
void BM_CompressFlatWideRows100(benchmark::State& s) {
  static const std::string b = wide_records(100, false);
  run(s, b);
}
void BM_CompressJson100K(benchmark::State& s) {
  static const std::string b = hv::bench::ps_records_of_size(100 * 1024);
  run(s, b);
}
// 1 MB of JSON records: a flat table of process rows.
void BM_CompressJson1M(benchmark::State& s) {
  static const std::string b = hv::bench::ps_records_of_size(1024 * 1024);
  run(s, b);
}
// 1 MB of the json benchmark's records: mixed field types, a small array in
// each record.
void BM_CompressTaggedJson1M(benchmark::State& s) {
  static const std::string b = hv::bench::records(1024 * 1024, true);
  run(s, b);
}
void BM_CompressNested1M(benchmark::State& s) {
  static const std::string b = of_size(1024 * 1024, nested_records);
  run(s, b);
}
void BM_CompressText1M(benchmark::State& s) {
  static const std::string b = hv::bench::plain_text(1024 * 1024);
  run(s, b);
}
// hv_compress of about 1 MB of each text class of the tokenizer benchmark
// (0 prose, 1 code, 2 compact JSON, 3 pretty JSON, 4 logs, 5 multilingual,
// 6 emoji, 7 white space).
void BM_CompressTextClass(benchmark::State& s) {
  run(s, hv::bench::text_classes()[static_cast<std::size_t>(s.range(0))]);
}

// The real JSON mix: every real JSON tool output of tests/data and of the
// example blocks, each through hv_compress in turn.
void BM_CompressRealJsonMix(benchmark::State& state) { run_mix(state, hv::bench::real_json()); }
// The real text mix: every real plain-text tool output, the same way.
void BM_CompressRealTextMix(benchmark::State& state) { run_mix(state, hv::bench::real_text()); }

// The query-aware split with the engine's distilled embedder, as the request
// rewrite runs it with the cache guard off: rank the rows, keep a table of
// the best, offload the rest.
void run_split(benchmark::State& state, const std::string& block) {
  const hv::Optimizer engine = hv::ffi::optimizer();
  for (auto _ : state) {
    hv::CallContext call(engine);
    const hv::Outcome o = engine.compress_block_with_query(block, "which worker serves queue q3 as postgres", call);
    if (!o.offloaded()) state.SkipWithError("not split");
    benchmark::DoNotOptimize(o);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(block.size()));
}
void BM_SplitRows100(benchmark::State& s) {
  static const std::string b = hv::bench::ps_records(100);
  run_split(s, b);
}
void BM_SplitJson100K(benchmark::State& s) {
  static const std::string b = hv::bench::ps_records_of_size(100 * 1024);
  run_split(s, b);
}
BENCHMARK(BM_SplitRows100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitJson100K)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_CompressRows100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompressWideRows100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompressFlatWideRows100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompressJson100K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressJson1M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressTaggedJson1M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressNested1M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressText1M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressTextClass)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressRealJsonMix)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressRealTextMix)->Unit(benchmark::kMillisecond);


// Peak resident memory that one call of an export adds, as a multiple of its
// input: free memory is returned to the system and the peak mark reset
// first, so the call cannot hide in pages that were resident already.
void run_peak(benchmark::State& state, std::uint8_t* (*fn)(const std::uint8_t*, std::size_t, std::size_t*),
              const std::string& input, std::string_view expect) {
  // The tokenizer, built by the first call of the process, is no part of
  // any call's peak.
  const std::string warm = request("warm up");
  std::size_t warm_len = 0;
  hv_free(hv_compress(reinterpret_cast<const std::uint8_t*>(warm.data()), warm.size(), &warm_len), warm_len);
  long worst = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const long before = hv::bench::start_peak();
    if (before < 0) {
      state.SkipWithError("cannot reset the peak resident size");
      break;
    }
    state.ResumeTiming();
    std::size_t n = 0;
    std::uint8_t* out = fn(reinterpret_cast<const std::uint8_t*>(input.data()), input.size(), &n);
    state.PauseTiming();
    worst = std::max(worst, hv::bench::peak_since(before));
    if (std::string_view(reinterpret_cast<const char*>(out), n).find(expect) == std::string_view::npos)
      state.SkipWithError("unexpected result");
    hv_free(out, n);
    state.ResumeTiming();
  }
  state.counters["peak_MB"] = static_cast<double>(worst) / 1e6;
  state.counters["peak_per_input_byte"] = static_cast<double>(worst) / static_cast<double>(input.size());
}

// hv_compress of a 20 MB JSON array of records (the json benchmark's corpus,
// with a small array in each record).
void BM_CompressPeakMemory(benchmark::State& state) {
  static const std::string input = request(hv::bench::records(20u << 20, true));
  run_peak(state, hv_compress, input, "\"kind\":\"compressed\"");
}
BENCHMARK(BM_CompressPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

// hv_compress of a 20 MB JSON object whose members are the real JSON tool
// outputs, taken in turn until it is that large.
void BM_CompressPeakJsonBlock(benchmark::State& state) {
  static const std::string input = request(hv::bench::real_json_block(20'000'000));
  run_peak(state, hv_compress, input, "\"kind\":");
}
BENCHMARK(BM_CompressPeakJsonBlock)->Unit(benchmark::kMillisecond)->Iterations(3);

// hv_compress of 20 MB of plain text.
void BM_CompressPeakText(benchmark::State& state) {
  static const std::string input = request(hv::bench::plain_text(20'000'000));
  run_peak(state, hv_compress, input, "\"kind\":");
}
BENCHMARK(BM_CompressPeakText)->Unit(benchmark::kMillisecond)->Iterations(3);

// hv_verify of a 10 MB HVCOL wire and its certificate.
void BM_VerifyPeakMemory(benchmark::State& state) {
  static const std::string input = [] {
    const std::string block = hv::bench::ps_records_of_size(16u << 20);
    const auto wire = hv::Columnar().try_encode(*hv::json::parse(block), hv::ByteCounter());
    if (!wire) return std::string();
    return "{\"wire\":" + hv::json::quote(wire->wire) + ",\"hash\":\"" + hv::certificate::certify(block) + "\"}";
  }();
  if (input.empty()) state.SkipWithError("no HVCOL wire");
  state.counters["wire_MB"] = static_cast<double>(input.size()) / 1e6;
  run_peak(state, hv_verify, input, "true");
}
BENCHMARK(BM_VerifyPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

// Wall time, user and system time and page faults of the calling thread
// around one hv_compress call.
struct CallCost {
  double wall_ms, sys_ms, faults;
};

CallCost timed_call(const std::string& input) {
  rusage r0{}, r1{};
  getrusage(RUSAGE_THREAD, &r0);
  const auto t0 = std::chrono::steady_clock::now();
  call_compress(input);
  const auto t1 = std::chrono::steady_clock::now();
  getrusage(RUSAGE_THREAD, &r1);
  const auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
  return CallCost{std::chrono::duration<double, std::milli>(t1 - t0).count(), (us(r1.ru_stime) - us(r0.ru_stime)) / 1e3,
                  static_cast<double>((r1.ru_minflt + r1.ru_majflt) - (r0.ru_minflt + r0.ru_majflt))};
}

double median(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  const std::size_t n = xs.size();
  return n == 0 ? 0 : n % 2 ? xs[n / 2] : (xs[n / 2 - 1] + xs[n / 2]) / 2;
}

// hv_compress on 10, 20, 30, 40 and 50 MB of one kind of input (0: the
// process rows of ps_records, 1: plain_text), the five sizes in turn in each
// iteration. Reported per size, as medians over the iterations: wall time
// (ms_10 ... ms_50), system time (sys_ms_10 ... sys_ms_50) and page faults
// (faults_10 ... faults_50); and the growth exponent of wall time, fitted by
// least squares of log time on log size over the five sizes (1 is linear).
void BM_CompressGrowth(benchmark::State& state) {
  constexpr int kSizes = 5;
  const bool text = state.range(0) == 1;
  static std::vector<std::string> inputs[2];
  std::vector<std::string>& requests = inputs[text ? 1 : 0];
  if (requests.empty()) {
    for (int i = 1; i <= kSizes; ++i) {
      const std::size_t bytes = static_cast<std::size_t>(i) * 10'000'000;
      requests.push_back(request(text ? hv::bench::plain_text(bytes) : hv::bench::ps_records_of_size(bytes)));
    }
  }
  call_compress(request("warm up"));
  std::vector<double> wall[kSizes], sys[kSizes], faults[kSizes];
  for (auto _ : state) {
    for (int i = 0; i < kSizes; ++i) {
      const CallCost c = timed_call(requests[static_cast<std::size_t>(i)]);
      wall[i].push_back(c.wall_ms);
      sys[i].push_back(c.sys_ms);
      faults[i].push_back(c.faults);
    }
  }
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (int i = 0; i < kSizes; ++i) {
    const std::string mb = std::to_string((i + 1) * 10);
    const double ms = median(wall[i]);
    state.counters["ms_" + mb] = ms;
    state.counters["sys_ms_" + mb] = median(sys[i]);
    state.counters["faults_" + mb] = median(faults[i]);
    const double x = std::log(static_cast<double>(requests[static_cast<std::size_t>(i)].size())), y = std::log(ms);
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  state.counters["exponent"] = (kSizes * sxy - sx * sy) / (kSizes * sxx - sx * sx);
  state.SetLabel(text ? "plain text" : "records");
}
BENCHMARK(BM_CompressGrowth)->DenseRange(0, 1)->Iterations(3)->Unit(benchmark::kMillisecond);

// hv_compress of an input of unusual shape (arg 0: a shape kind of corpus.h,
// arg 1: its size in MB) and of ordinary text of the same size, in turn in
// each iteration. Reported: the median wall time of each (shape_ms, text_ms)
// and of their ratio (vs_text).
void BM_CompressShape(benchmark::State& state) {
  namespace shape = hv::bench::shape;
  const int kind = static_cast<int>(state.range(0));
  const std::size_t bytes = static_cast<std::size_t>(state.range(1)) * 1'000'000;
  const std::string odd = request(shape::make(kind, bytes));
  const std::string ordinary = request(shape::make(shape::ordinary, bytes));
  call_compress(request("warm up"));
  std::vector<double> odd_ms, text_ms, ratio;
  for (auto _ : state) {
    odd_ms.push_back(timed_call(odd).wall_ms);
    text_ms.push_back(timed_call(ordinary).wall_ms);
    ratio.push_back(odd_ms.back() / text_ms.back());
  }
  state.counters["shape_ms"] = median(odd_ms);
  state.counters["text_ms"] = median(text_ms);
  state.counters["vs_text"] = median(ratio);
  state.SetLabel(shape::name(kind));
}
void shape_args(benchmark::internal::Benchmark* b) {
  for (int kind = 0; kind < hv::bench::shape::ordinary; ++kind) b->Args({kind, 8});
}
void large_shape_args(benchmark::internal::Benchmark* b) {
  for (int kind = 0; kind < hv::bench::shape::ordinary; ++kind) b->Args({kind, 50});
}
BENCHMARK(BM_CompressShape)->Apply(shape_args)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressShape)->Apply(large_shape_args)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
