// HVCOL on a 1 MB array of flat records: the Columnar transform with

#include <algorithm>
#include <benchmark/benchmark.h>
#include <functional>
// HVNEST, HVNORM and HVDOC on a 1 MB array of nested records: each transform
// admission (what the engine pays per JSON table block), and its parts.
// admission (what the engine pays per JSON table block), and its parts; the
// decoders of the formats the library only reads, on 1 MB wires, and the
// match map of 1 MB of search output.
// wires take to be refused.
// with admission, each decoder, hv_compress end to end, and the time hostile
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "../tests/codecs/writers.h"
#include "codecs/columnar.h"
#include "codecs/dict.h"
#include "codecs/doc.h"
#include "codecs/frontlines.h"
#include "codecs/kv.h"
#include "codecs/lines.h"
#include "codecs/log.h"
#include "codecs/nested.h"
#include "codecs/norm.h"
#include "codecs/recordcol.h"
#include "codecs/registry.h"
#include "codecs/search.h"
#include "codecs/shred.h"
#include "codecs/text_columnar.h"
#include "halvorn.h"
#include "json/writer.h"
#include "corpus.h"
#include "engine/admit.h"
#include "core/clmh.h"
#include "json/reader.h"
#include "tests/codecs/value_writers.h"

namespace {

// Built once, on the first call, as a function-local static: about 1 MiB (1u << 20 bytes) of
// records from hv::bench::records. Every columnar benchmark below counts its throughput in these
// source bytes, not in wire bytes.
const std::string& corpus() {
  static const std::string text = hv::bench::records(1u << 20, false);
  return text;
}

// Parsed once from corpus(). The parse result is dereferenced without a check, so the corpus must
// be valid JSON.
const hv::json::Value& source() {
  static const hv::json::Value v = *hv::json::parse(corpus());
  return v;
}

// The free-function form of admission. Each iteration encodes the source and hands the source, the
// wire and a re-encoding callback to hv::admit::admit, so whatever admission derives from the
// source is redone every time. Compare it with BM_ColumnarWithAdmitter.
void BM_ColumnarWithAdmission(benchmark::State& state) {
  const hv::Columnar columnar{};
  // The callback captures `columnar` by reference, so it is valid only while this function runs.
  const hv::admit::ReEncode reencode = [&columnar](const hv::json::Value& v) { return columnar.try_encode(v, hv::ByteCounter()); };
  for (auto _ : state) {
    auto enc = columnar.try_encode(source(), hv::ByteCounter());
    // `*enc` assumes try_encode produced a wire. The last argument is true only when the transform
    // reports itself untrusted.
    auto admitted = hv::admit::admit(source(), *enc, reencode, columnar.trusted() == false);
    // Any result other than an hv::Admission marks the run as an error; the loop itself keeps
    // going.
    if (!std::holds_alternative<hv::Admission>(admitted)) state.SkipWithError("refused");
    benchmark::DoNotOptimize(admitted);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus().size()));
}
BENCHMARK(BM_ColumnarWithAdmission)->Unit(benchmark::kMillisecond);

// The engine's form: one Admitter per block, so the candidate's multiset hash
// reuses the source's atom digests.
void BM_ColumnarWithAdmitter(benchmark::State& state) {
  const hv::Columnar columnar{};
  const hv::admit::ReEncode reencode = [&columnar](const hv::json::Value& v) { return columnar.try_encode(v, hv::ByteCounter()); };
  for (auto _ : state) {
    // The Admitter is built inside the loop, so its construction from the source is timed in each
    // iteration, as it would be once per block.
    const hv::admit::Admitter admitter(source());
    auto enc = columnar.try_encode(source(), hv::ByteCounter());
    auto admitted = admitter.admit(*enc, reencode, columnar.trusted() == false);
    if (!std::holds_alternative<hv::Admission>(admitted)) state.SkipWithError("refused");
    benchmark::DoNotOptimize(admitted);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus().size()));
}
BENCHMARK(BM_ColumnarWithAdmitter)->Unit(benchmark::kMillisecond);

void BM_ColumnarEncode(benchmark::State& state) {
  // Encoding alone, with no admission and no ByteCounter, to set beside the two admission
  // benchmarks.
  for (auto _ : state) benchmark::DoNotOptimize(hv::columnar::encode(source()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus().size()));
}
BENCHMARK(BM_ColumnarEncode)->Unit(benchmark::kMillisecond);

void BM_ColumnarDecode(benchmark::State& state) {
  // The wire is encoded once, outside the timed loop. The wire_bytes counter reports its size, so
  // it can be read against the 1 MiB source.
  const std::string wire = *hv::columnar::encode(source());
  for (auto _ : state) benchmark::DoNotOptimize(hv::columnar::decode(wire));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus().size()));
  state.counters["wire_bytes"] = static_cast<double>(wire.size());
}
BENCHMARK(BM_ColumnarDecode)->Unit(benchmark::kMillisecond);

void BM_ClmhOfValue(benchmark::State& state) {
  // Times hv::Clmh::of_value over the parsed source alone.
  for (auto _ : state) benchmark::DoNotOptimize(hv::Clmh::of_value(source()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus().size()));
}
BENCHMARK(BM_ClmhOfValue)->Unit(benchmark::kMillisecond);

// Tool-output texts whose wires, as the test writers write them, come to
// about 1 MB.
std::string table_text(std::size_t bytes) {
  // A fixed seed makes the table the same on every run. PPID is rng() % pid, and pid starts at 1,
  // so the first row's PPID is 0 and there is no division by zero.
  hv::test::value_writers::Rng rng(1);
  static const char* const commands[] = {"process_api", "kthreadd", "kworker/R-rcu_gp", "sshd: root@pts/0",
                                         "/usr/bin/python3 -m http.server", "bash", "cmake --build build"};
  std::string text = "    PID    PPID USER     STAT      RSS COMMAND\n";
  // The loop stops only once the text reaches `bytes`, so the result can run past the target by
  // one row.
  for (std::uint64_t pid = 1; text.size() < bytes; ++pid) {
    // The widest line is 41 bytes of fixed-width fields, plus the 31-byte python command, plus a
    // newline, so 160 bytes is enough.
    char line[160];
    std::snprintf(line, sizeof line, "%7llu %7llu %-8s %-5s %8llu %s\n", static_cast<unsigned long long>(pid),
                  static_cast<unsigned long long>(rng() % pid), rng() % 3 ? "root" : "halvorn", rng() % 2 ? "S" : "I<",
                  static_cast<unsigned long long>(rng() % 100000), commands[rng() % std::size(commands)]);
    text += line;
  }
  return text;
}

// Search-style output: per file, increasing line numbers with "path:line:text" hit lines.
std::string grep_text(std::size_t bytes) {
  hv::test::value_writers::Rng rng(2);
  std::string text;
  for (int file = 0; text.size() < bytes; ++file) {
    // file / 7 puts seven consecutive files under each module directory.
    const std::string path = "src/module" + std::to_string(file / 7) + "/file" + std::to_string(file) + ".cpp";
    // The loop bound calls rng() again on every check, so the number of hits per file is not fixed
    // when the loop starts. Line numbers rise by 1 to 40 per hit, so they are strictly increasing
    // within a file.
    for (int hit = 0, line = 1; hit < 1 + static_cast<int>(rng() % 12); ++hit) {
      line += 1 + static_cast<int>(rng() % 40);
      // About one hit in four is preceded by a "path-N-" context line for the line just above it.
      if (rng() % 4 == 0) text += path + "-" + std::to_string(line - 1) + "-  // context\n";
      text += path + ":" + std::to_string(line) + ":  const auto budget = decode_budget(wire" +
              std::to_string(rng() % 100) + ");\n";
    }
    // About one file in three ends with a "--" group separator.
    if (rng() % 3 == 0) text += "--\n";
  }
  return text;
}

// KEY=value lines; about one line in ten is preceded by a "# section" comment line.
std::string kv_text(std::size_t bytes) {
  hv::test::value_writers::Rng rng(3);
  std::string text;
  while (text.size() < bytes) {
    if (rng() % 10 == 0) text += "# section " + std::to_string(rng() % 50) + "\n";
    text += "SETTING_" + std::to_string(rng() % 5000) + "=/opt/value/" + std::to_string(rng() % 100000) + "\n";
  }
  return text;
}

// Each line is drawn by a coin flip from two message shapes, an INFO connect line or a WARN retry
// line, with varying numbers.
std::string log_text(std::size_t bytes) {
  hv::test::value_writers::Rng rng(4);
  std::string text;
  while (text.size() < bytes)
    text += rng() % 2 ? "2026-12-14 19:51:" + std::to_string(rng() % 60) + " INFO connected to db" +
                            std::to_string(rng() % 9) + " in " + std::to_string(rng() % 900) + " ms\n"
                      : "2026-12-14 19:52:" + std::to_string(rng() % 60) + " WARN retry " +
                            std::to_string(rng() % 5) + " of request " + std::to_string(rng() % 100000) + "\n";
  return text;
}

// Three-line stanzas: Package, Version and a constant Status line.
std::string record_text(std::size_t bytes) {
  hv::test::value_writers::Rng rng(5);
  std::string text;
  while (text.size() < bytes)
    text += "Package: lib" + std::to_string(rng() % 3000) + "\nVersion: 1." + std::to_string(rng() % 40) +
            "\nStatus: install ok installed\n";
  return text;
}

// Writes text of `text_bytes` with the writer, then benchmarks decode of the
// wire: bytes processed are wire bytes.
template <class Write, class Decode>
void decode_bench(benchmark::State& state, const std::string& text, Write write, Decode decode) {
  // The wire is written once with seed 6. Decoding it must compare equal to the text; a mismatch
  // marks the run as an error, but timing still runs. Throughput here is in wire bytes, unlike the
  // columnar benchmarks, and both sizes go into counters so the ratio can be read off.
  hv::test::value_writers::Rng rng(6);
  const std::string wire = write(text, rng);
  if (decode(wire) != text) state.SkipWithError("wire does not decode to its text");
  for (auto _ : state) benchmark::DoNotOptimize(decode(wire));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
  state.counters["wire_bytes"] = static_cast<double>(wire.size());
  state.counters["text_bytes"] = static_cast<double>(text.size());
}

// Each decode benchmark pairs a text generator with the test writer and the library decoder for
// one format.
void BM_HvtcDecode(benchmark::State& state) {
  static const std::string text = table_text(1u << 20);
  decode_bench(state, text, hv::test::value_writers::write_hvtc, hv::text_columnar::decode);
}
BENCHMARK(BM_HvtcDecode)->Unit(benchmark::kMillisecond);

void BM_HvgrepDecode(benchmark::State& state) {
  static const std::string text = grep_text(1u << 20);
  decode_bench(state, text, hv::test::value_writers::write_hvgrep, hv::search::decode);
}
BENCHMARK(BM_HvgrepDecode)->Unit(benchmark::kMillisecond);

void BM_HvkvDecode(benchmark::State& state) {
  static const std::string text = kv_text(1u << 20);
  decode_bench(state, text, hv::test::value_writers::write_hvkv, hv::kv::decode);
}
BENCHMARK(BM_HvkvDecode)->Unit(benchmark::kMillisecond);

void BM_HvlogDecode(benchmark::State& state) {
  static const std::string text = log_text(1u << 20);
  decode_bench(state, text, hv::test::value_writers::write_hvlog, hv::log::decode);
}
BENCHMARK(BM_HvlogDecode)->Unit(benchmark::kMillisecond);

void BM_HvrecDecode(benchmark::State& state) {
  static const std::string text = record_text(1u << 20);
  decode_bench(state, text, hv::test::value_writers::write_hvrec, hv::recordcol::decode);
}
BENCHMARK(BM_HvrecDecode)->Unit(benchmark::kMillisecond);

// Times location_map over the raw grep text, not over a wire. The second argument is one twentieth
// of the text size: about 52,428 for 1 MiB.
void BM_SearchLocationMap(benchmark::State& state) {
  static const std::string text = grep_text(1u << 20);
  for (auto _ : state) benchmark::DoNotOptimize(hv::search::location_map(text, text.size() / 20));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SearchLocationMap)->Unit(benchmark::kMillisecond);

}  // namespace

// Decoders of the formats the library only reads, each on a wire of about
// 1 MB written by the test writers; throughput is counted in wire bytes.
namespace {

using Writer = std::string (*)(std::string_view, hv::test::writers::Rng&);

// Lines of a build log: a few hundred recurring lines among unique ones.
std::string build_log_text(std::size_t target) {
  // About one line in three carries the unique counter i. The rest are drawn from 16 workers × 20
  // modules, so only 320 distinct lines recur.
  hv::test::writers::Rng rng(7);
  std::string text;
  for (std::size_t i = 0; text.size() < target; ++i) {
    if (rng() % 3 == 0)
      text += "2024-06-13T10:" + std::to_string(i % 60) + " job " + std::to_string(i) + " finished in " +
              std::to_string(rng() % 900) + " ms\n";
    else
      text += "[INFO] worker-" + std::to_string(rng() % 16) + " compiling module " + std::to_string(rng() % 20) + "\n";
  }
  return text;
}

// Sorted source paths, the natural input of front coding.
std::string path_text(std::size_t target) {
  // Paths come from 20 areas × 50 modules × 1000 files. `bytes` adds 1 per path for its newline,
  // so it tracks the joined length.
  hv::test::writers::Rng rng(8);
  std::vector<std::string> paths;
  std::size_t bytes = 0;
  while (bytes < target) {
    paths.push_back("src/area_" + std::to_string(rng() % 20) + "/module_" + std::to_string(rng() % 50) +
                    "/file_" + std::to_string(rng() % 1000) + ".cpp");
    bytes += paths.back().size() + 1;
  }
  // After sorting, neighbouring paths share long prefixes, which is the input front coding
  // targets.
  std::sort(paths.begin(), paths.end());
  std::string text;
  for (const std::string& p : paths) text += p + "\n";
  // pop_back drops the final newline, so the text has no trailing newline.
  text.pop_back();
  return text;
}

// Appends 200-unit pieces of random_text until the target is reached.
std::string words_text(std::size_t target) {
  hv::test::writers::Rng rng(9);
  std::string text;
  while (text.size() < target) text += hv::test::writers::random_text(rng, 200);
  return text;
}

// Each wire is built once, through an immediately invoked lambda, with its own seed. The input
// sizes (840 KiB, 1750 KiB, 2700 KiB and 1350 KiB) differ so that every wire comes to about 1 MB.
// For example, 840u << 10 is 860,160 bytes.
const std::string& dict_wire() {
  static const std::string wire = [] {
    hv::test::writers::Rng rng(1);
    return hv::test::writers::dict_wire(words_text(840u << 10), rng);
  }();
  return wire;
}
const std::string& lines_wire() {
  static const std::string wire = [] {
    hv::test::writers::Rng rng(2);
    return hv::test::writers::lines_wire(build_log_text(1750u << 10), rng);
  }();
  return wire;
}
const std::string& frontlines_wire() {
  static const std::string wire = [] {
    hv::test::writers::Rng rng(3);
    return hv::test::writers::frontlines_wire(path_text(2700u << 10), rng);
  }();
  return wire;
}
const std::string& shred_wire() {
  static const std::string wire = [] {
    hv::test::writers::Rng rng(4);
    // The parsed records are dereferenced unchecked, so records() must yield valid JSON.
    const hv::json::Value v = *hv::json::parse(hv::bench::records(1350u << 10, true));
    return hv::test::writers::shred_wire(v, rng, true);
  }();
  return wire;
}

// Before timing, the decode result is tested as a boolean, so Decode must return something
// testable, such as an optional. A refused wire marks the run as an error.
template <class Decode>
void run(benchmark::State& state, const std::string& wire, Decode decode) {
  if (!decode(wire)) state.SkipWithError("refused");
  for (auto _ : state) benchmark::DoNotOptimize(decode(wire));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
  state.counters["wire_bytes"] = static_cast<double>(wire.size());
}

// Each benchmark passes its decoder function to run() together with its cached wire.
void BM_DictDecode(benchmark::State& state) { run(state, dict_wire(), hv::dict::decode); }
BENCHMARK(BM_DictDecode)->Unit(benchmark::kMillisecond);

void BM_LinesDecode(benchmark::State& state) { run(state, lines_wire(), hv::lines::decode); }
BENCHMARK(BM_LinesDecode)->Unit(benchmark::kMillisecond);

void BM_FrontlinesDecode(benchmark::State& state) { run(state, frontlines_wire(), hv::frontlines::decode); }
BENCHMARK(BM_FrontlinesDecode)->Unit(benchmark::kMillisecond);

void BM_ShredDecode(benchmark::State& state) { run(state, shred_wire(), hv::shred::decode); }
BENCHMARK(BM_ShredDecode)->Unit(benchmark::kMillisecond);

}  // namespace

// ---- nested records: HVNEST, HVNORM, HVDOC ----

namespace {

// A JSON array of nested records about target_bytes long, shaped like
// `ip -j addr` and `lsblk --json` output: an inner object, an array of
// scalars, an array of address objects and optional members.
std::string nested_records(std::size_t target_bytes) {
  // Each record has ifindex i+1, ifname ethi, two or three flags, an MTU of 1500 or 9000, a link
  // object and one to three addr_info objects. The first is inet /24; the rest are inet6 /64.
  std::mt19937_64 rng(7);
  const char* const states[] = {"UP", "DOWN", "UNKNOWN"};
  const char* const kinds[] = {"ether", "loopback", "none"};
  std::string s = "[";
  // The loop checks the size before each record, so the array can exceed target_bytes by one
  // record, plus the closing bracket.
  for (std::size_t i = 0; s.size() < target_bytes; ++i) {
    if (i) s += ',';
    s += "{\"ifindex\":" + std::to_string(i + 1) + ",\"ifname\":\"eth" + std::to_string(i) + "\"";
    s += ",\"flags\":[\"BROADCAST\",\"MULTICAST\"" + std::string(rng() % 2 ? ",\"UP\"" : "") + "]";
    s += ",\"mtu\":" + std::to_string(rng() % 2 ? 1500 : 9000) + ",\"operstate\":\"" + states[rng() % 3] + "\"";
    s += ",\"link\":{\"type\":\"" + std::string(kinds[rng() % 3]) + "\",\"address\":\"02:42:ac:11:00:" +
         std::to_string(10 + rng() % 90) + "\",\"txqlen\":1000}";
    s += ",\"addr_info\":[";
    const int n = 1 + static_cast<int>(rng() % 3);
    for (int a = 0; a < n; ++a)
      s += std::string(a ? "," : "") + "{\"family\":\"" + (a ? "inet6" : "inet") + "\",\"local\":\"10." +
           std::to_string(rng() % 256) + "." + std::to_string(rng() % 256) + "." + std::to_string(rng() % 256) +
           "\",\"prefixlen\":" + std::to_string(a ? 64 : 24) + ",\"scope\":\"global\",\"valid_life_time\":4294967295}";
    s += "]";
    // About one record in four gains a "master" member, so the records do not all share the same
    // keys.
    if (rng() % 4 == 0) s += ",\"master\":\"br" + std::to_string(rng() % 4) + "\"";
    s += "}";
  }
  return s + "]";
}

const std::string& nested_corpus() {
  static const std::string text = nested_records(1u << 20);
  return text;
}

const hv::json::Value& nested_source() {
  static const hv::json::Value v = *hv::json::parse(nested_corpus());
  return v;
}

// Wraps the same array as the "interfaces" member of an object next to a "name" string, so the
// document transform gets a top-level object rather than an array.
const hv::json::Value& doc_source() {
  static const hv::json::Value v = *hv::json::parse("{\"name\":\"hosts\",\"interfaces\":" + nested_corpus() + "}");
  return v;
}

// T must be default-constructible and provide try_encode and trusted(). A fresh Admitter is built
// in each iteration, as in BM_ColumnarWithAdmitter.
template <class T>
void encode_with_admitter(benchmark::State& state, const hv::json::Value& source) {
  const T transform{};
  const hv::admit::ReEncode reencode = [&transform](const hv::json::Value& v) { return transform.try_encode(v, hv::ByteCounter()); };
  for (auto _ : state) {
    const hv::admit::Admitter admitter(source);
    auto enc = transform.try_encode(source, hv::ByteCounter());
    // Without a wire there is nothing to admit, so the run is marked as an error and the loop is
    // left at once.
    if (!enc) {
      state.SkipWithError("no wire");
      break;
    }
    auto admitted = admitter.admit(*enc, reencode, transform.trusted() == false);
    if (!std::holds_alternative<hv::Admission>(admitted)) state.SkipWithError("refused");
    benchmark::DoNotOptimize(admitted);
  }
  // Throughput is counted in the nested array's bytes even for Doc, whose source also carries the
  // small wrapper object.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * nested_corpus().size()));
}

void BM_NestedWithAdmitter(benchmark::State& state) { encode_with_admitter<hv::Nested>(state, nested_source()); }
void BM_NormWithAdmitter(benchmark::State& state) { encode_with_admitter<hv::Normalize>(state, nested_source()); }
void BM_DocWithAdmitter(benchmark::State& state) { encode_with_admitter<hv::Doc>(state, doc_source()); }
BENCHMARK(BM_NestedWithAdmitter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NormWithAdmitter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocWithAdmitter)->Unit(benchmark::kMillisecond);

// Decode is a non-type template parameter, a function pointer. The wire comes from T's own
// encoder, once, and `->wire` assumes encoding succeeded.
template <class T, auto Decode>
void decode_own_wire(benchmark::State& state, const hv::json::Value& source) {
  const std::string wire = T().try_encode(source, hv::ByteCounter())->wire;
  for (auto _ : state) benchmark::DoNotOptimize(Decode(wire));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * nested_corpus().size()));
  state.counters["wire_bytes"] = static_cast<double>(wire.size());
}

void BM_NestedDecode(benchmark::State& state) { decode_own_wire<hv::Nested, &hv::nested::decode>(state, nested_source()); }
void BM_NormDecode(benchmark::State& state) { decode_own_wire<hv::Normalize, &hv::norm::decode>(state, nested_source()); }
void BM_DocDecode(benchmark::State& state) { decode_own_wire<hv::Doc, &hv::doc::decode>(state, doc_source()); }
BENCHMARK(BM_NestedDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NormDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocDecode)->Unit(benchmark::kMillisecond);

// hv_compress end to end on the nested array, to set beside
// BM_CompressJson1M (flat records) in compress_bench.cpp.
void BM_CompressNested1M(benchmark::State& state) {
  // The request is a JSON object whose "block" member is the quoted corpus. It is built once,
  // outside the loop.
  const std::string input = "{\"block\":" + hv::json::quote(nested_corpus()) + "}";
  std::string transform;
  for (auto _ : state) {
    std::size_t n = 0;
    std::uint8_t* out = hv_compress(reinterpret_cast<const std::uint8_t*>(input.data()), input.size(), &n);
    // Only the first result is parsed, to find the "transform" member and use it as the run's
    // label. If the parse fails or the member is missing, the label is "none".
    if (transform.empty()) {
      const auto result = hv::json::parse(std::string_view(reinterpret_cast<const char*>(out), n));
      const hv::json::Value* t = result ? result->find("transform") : nullptr;
      transform = t ? std::string(t->text()) : "none";
    }
    // The output is released with the length hv_compress reported, on every iteration.
    hv_free(out, n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * nested_corpus().size()));
  state.SetLabel(transform);
}
BENCHMARK(BM_CompressNested1M)->Unit(benchmark::kMillisecond);

// Wires nobody wrote, through verification's decoders: the time each takes
// to be refused (or read, for the valid wide ones).
std::string many(std::size_t n, const std::function<std::string(std::size_t)>& piece) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += piece(i);
  return s;
}

// Seven named wires, built once. Their order is the index that BM_HostileWire takes from its range
// argument.
const std::vector<std::pair<std::string, std::string>>& hostile_wires() {
  static const std::vector<std::pair<std::string, std::string>> wires = [] {
    std::vector<std::pair<std::string, std::string>> w;
    w.emplace_back("constant_lines_x_rows",
                   "HVNEST 4000000 2000 0" + many(2000, [](std::size_t j) { return "\n\"k" + std::to_string(j) + "\"\t[1,2,3]"; }) +
                       "\n\n" + std::string(4000000, '\n'));
    // "a" plus 4,999,999 ".a" pieces gives 5,000,000 segments in 9,999,999 bytes.
    std::string deep = "a";
    for (int i = 1; i < 5000000; ++i) deep += ".a";
    w.emplace_back("path_of_5M_segments", "HVNEST 1 0 1\n\"" + deep + "\"\nj\n1");
    // `keys` and `cells` are shared by the next two wires, which differ only in their last cell.
    const std::string keys = many(1000000, [](std::size_t j) { return (j ? "\t\"" : "\"") + std::to_string(j) + "\""; });
    const std::string cells = many(1000000, [](std::size_t j) { return j ? "\t1" : "1"; });
    w.emplace_back("record_of_1M_members", "HVNEST 1 0 1000000\n" + keys + "\n" + std::string(1000000, 'j') + "\n" + cells);
    // The final "1" cell is replaced by "x", so the bad byte sits at the very end of a
    // 1,000,000-member record.
    w.emplace_back("record_of_1M_members_bad_last",
                   "HVNEST 1 0 1000000\n" + keys + "\n" + std::string(1000000, 'j') + "\n" + cells.substr(0, cells.size() - 1) + "x");
    w.emplace_back("doc_of_1M_members",
                   "HVDOC 1000000" + many(1000000, [](std::size_t i) { return "\nL\t\"" + std::to_string(i) + "\"\t1"; }));
    w.emplace_back("repeated_pivots_x_group",
                   "HVNORM\t\"id\"\t1\n@main\t200004\nHVNEST 200000 1 0\n\"id\"\t1\n\n" + std::string(200000, '\n') +
                       "\n@side\t\"s\"\ta\t\"_fk\"\t4004\nHVNEST 4000 1 1\n\"_fk\"\t1\n\"t\"\ns" +
                       many(4000, [](std::size_t i) { return "\nrow" + std::to_string(i); }));
    w.emplace_back("side_blocks_50k_one_record",
                   "HVNORM\t\"id\"\t50000\n@main\t5\nHVNEST 1 1 0\n\"id\"\t1\n\n\n" + many(50000, [](std::size_t i) {
                     return "\n@side\t\"f" + std::to_string(i) + "\"\ta\t\"_fk\"\t6\nHVNEST 2 1 0\n\"_fk\"\t1\n\n\n\n";
                   }));
    return w;
  }();
  return wires;
}

// Every wire goes through the registry decoder, hv::codecs::decode. `accepted` keeps the last
// iteration's outcome for the label.
void BM_HostileWire(benchmark::State& state) {
  const auto& [name, wire] = hostile_wires()[static_cast<std::size_t>(state.range(0))];
  bool accepted = false;
  for (auto _ : state) {
    auto r = hv::codecs::decode(wire);
    accepted = r.has_value();
    benchmark::DoNotOptimize(r);
  }
  state.SetLabel(name + (accepted ? " (read)" : " (refused)"));
  state.counters["wire_bytes"] = static_cast<double>(wire.size());
}
// DenseRange(0, 6) must match the seven entries of hostile_wires(); any wider range would index
// past the vector. Three fixed iterations bound the time spent on these multi-megabyte wires.
BENCHMARK(BM_HostileWire)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
