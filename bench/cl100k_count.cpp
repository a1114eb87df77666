// Counts cl100k_base tokens of the documents of a record file, for the
// comparison scripts in tools/ (exactness against the reference tokenizer,
// throughput side by side with it).
//
//   cl100k_count FILE            check every record's expected count
//   cl100k_count --time FILE     also time each label's documents
//   cl100k_count --build         time building the tokenizer, and its memory
//
// Record file: '#' comment lines, then records of a header line
// "<expected count> <byte length> <label>", the document's bytes, and "\n".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/tokens.h"
#include "tokenizer/cl100k.h"

namespace {

struct Record {
  std::size_t expected;
  std::string label;
  std::string_view text;
};

bool parse(const std::string& data, std::vector<Record>& out) {
  std::size_t at = 0;
  while (at < data.size()) {
    const std::size_t eol = data.find('\n', at);
    if (eol == std::string::npos) return false;
    const std::string line = data.substr(at, eol - at);
    at = eol + 1;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    Record r{};
    std::size_t size = 0;
    if (!(f >> r.expected >> size >> r.label) || at + size + 1 > data.size() || data[at + size] != '\n') return false;
    r.text = std::string_view(data).substr(at, size);
    at += size + 1;
    out.push_back(std::move(r));
  }
  return true;
}

long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int build_report() {
  const long before = rss_kib();
  auto t0 = std::chrono::steady_clock::now();
  const auto& shared = hv::Tiktoken::cl100k();
  const double first = seconds_since(t0);
  const long after = rss_kib();
  // Later builds, for a steadier figure (page faults of the first one included above).
  double best = 1e9;
  for (int i = 0; i < 20; ++i) {
    t0 = std::chrono::steady_clock::now();
    hv::cl100k::Tokenizer t;
    best = std::min(best, seconds_since(t0));
  }
  std::printf("build: first %.2f ms, best of 20 %.2f ms; resident memory +%ld KiB (%zu tokens)\n", first * 1e3,
              best * 1e3, after - before, shared.vocabulary().size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--build") return build_report();
  const bool timed = args.size() == 2 && args[0] == "--time";
  if (args.size() != (timed ? 2u : 1u)) {
    std::fprintf(stderr, "usage: cl100k_count [--time] FILE | --build\n");
    return 2;
  }
  std::ifstream in(std::string(args.back()), std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Record> records;
  if (!in.good() && !in.eof()) return 2;
  if (!parse(data, records)) {
    std::fprintf(stderr, "malformed record file\n");
    return 2;
  }
  const hv::Tiktoken counter;
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::size_t got = counter.count(records[i].text);
    if (got != records[i].expected) {
      if (++mismatches <= 20) {
        std::printf("mismatch: record %zu (%s, %zu bytes): %zu tokens, expected %zu\n", i, records[i].label.c_str(),
                    records[i].text.size(), got, records[i].expected);
      }
    }
  }
  std::printf("%zu records, %zu mismatches\n", records.size(), mismatches);
  if (timed) {
    std::map<std::string, std::vector<const Record*>> by_label;
    for (const auto& r : records) {
      by_label[r.label].push_back(&r);
      by_label["mixed"].push_back(&r);
    }
    for (const auto& [label, docs] : by_label) {
      std::size_t bytes = 0;
      for (const auto* r : docs) bytes += r->text.size();
      std::size_t rounds = 0, sink = 0;
      const auto t0 = std::chrono::steady_clock::now();
      double elapsed = 0;
      do {
        for (const auto* r : docs) sink += counter.count(r->text);
        ++rounds;
        elapsed = seconds_since(t0);
      } while (elapsed < 1.0);
      std::printf("time %s %zu %.3f\n", label.c_str(), bytes, static_cast<double>(bytes * rounds) / elapsed / 1e6);
      if (sink == 0 && bytes != 0) std::printf("(no tokens)\n");
    }
  }
  return mismatches == 0 ? 0 : 1;
}
