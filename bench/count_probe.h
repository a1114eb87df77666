// What hv_compress hands its token counter: the steps of one call, run with
// a counter that tallies the texts it counts and the time it takes.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/tokens.h"
#include "engine/optimizer.h"
#include "ffi/compress.h"
#include "tokenizer/cl100k.h"

namespace hv::bench {

// Counts cl100k_base tokens like the engine's counter and tallies the bytes
// and calls it is handed and the time spent in them. One thread at a time.
class TallyCounter final : public TokenCounter {
 public:
  std::size_t count(std::string_view text) const override {
    if (seen) seen(text);
    const auto t0 = std::chrono::steady_clock::now();
    const std::size_t n = inner_.count(text);
    spent += std::chrono::steady_clock::now() - t0;
    bytes += text.size();
    ++calls;
    return n;
  }
  // Tallies the bytes of the pieces the counter read before it stopped.
  std::optional<std::size_t> count_until_above(std::string_view text, std::size_t ceiling) const override {
    const auto t0 = std::chrono::steady_clock::now();
    const cl100k::Tokenizer::Partial p = Tiktoken::cl100k().count_until_above(text, ceiling);
    spent += std::chrono::steady_clock::now() - t0;
    if (seen) seen(text.substr(0, p.read));
    bytes += p.read;
    ++calls;
    if (p.tokens > ceiling) return std::nullopt;
    return p.tokens;
  }
  bool native() const override { return true; }
  bool adds_across_lines() const override { return inner_.adds_across_lines(); }

  // Sees each text counted (of a count with a ceiling, the part read).
  std::function<void(std::string_view)> seen;
  mutable std::chrono::nanoseconds spent{0};
  mutable std::size_t bytes = 0;
  mutable std::size_t calls = 0;

 private:
  Tiktoken inner_;
};

// One probed call.
struct ProbedCall {
  std::string kind;            // compressed, offloaded or verbatim
  std::string transform;       // of a compressed block
  std::size_t result_bytes;    // of the wire or the stub
  std::size_t counted_bytes;   // handed to the counter
  std::size_t count_calls;     // calls of the counter
  std::chrono::nanoseconds total;
  std::chrono::nanoseconds counting;
};

// Runs what hv_compress runs on a block (the C interface's engine, a context
// over the block, the engine's decision, the counts of the input and of the
// result, the certificate), with `counter` in the engine's place, and returns
// what the counter was handed. Reading the request and writing the result
// are left out; they count nothing.
inline ProbedCall probe_compress(std::string_view block, const std::shared_ptr<TallyCounter>& counter) {
  const std::size_t bytes0 = counter->bytes, calls0 = counter->calls;
  const auto spent0 = counter->spent;
  const auto t0 = std::chrono::steady_clock::now();
  Optimizer engine = ffi::optimizer();
  engine.with_counter(counter);
  CallContext call(engine, block);
  const Outcome o = engine.compress_block(block, call);
  (void)call.count(block);
  ProbedCall r{"verbatim", "", 0, 0, 0, {}, {}};
  if (const auto* c = o.compressed()) {
    (void)call.count(c->wire);
    (void)engine.certify(block, call);
    r.kind = "compressed";
    r.transform = std::string(c->transform);
    r.result_bytes = c->wire.size();
  } else if (const auto* off = o.offloaded()) {
    (void)call.count(off->stub);
    r.kind = "offloaded";
    r.result_bytes = off->stub.size();
  }
  r.total = std::chrono::steady_clock::now() - t0;
  r.counted_bytes = counter->bytes - bytes0;
  r.count_calls = counter->calls - calls0;
  r.counting = counter->spent - spent0;
  return r;
}

}  // namespace hv::bench
