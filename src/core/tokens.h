// Measures of text size for the engine: cl100k_base tokens or bytes.
// Counters are shared by CounterHandle and live as long as their last handle;
// the process-wide tokenizer is never freed. ByteCounter and Tiktoken may count
// on any number of threads at once (Tiktoken's piece cache is per thread).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

namespace hv {

namespace cl100k {
class Tokenizer;
}  // namespace cl100k

// Counts the size of a text. Implementations hold no mutable state and may
// be used from any number of threads at once.
class TokenCounter {
 public:
  virtual ~TokenCounter() = default;
  // Returns the size of the text in this counter's unit.
  virtual std::size_t count(std::string_view text) const = 0;
  // Returns count(text) when it is at most `ceiling`, else nothing. Serves
  // callers that need only to know whether a text is within a size: a
  // counter may stop reading once its count is past the ceiling.
  virtual std::optional<std::size_t> count_until_above(std::string_view text, std::size_t ceiling) const {
    const std::size_t n = count(text);
    if (n > ceiling) return std::nullopt;
    return n;
  }
  // Returns true when count() gives real model tokens.
  virtual bool native() const { return false; }
  // Returns true when the count of a text cut right after a line feed,
  // where a printable ASCII character follows, is always the sum of the
  // counts of its two parts (so for cl100k_base tokens and for bytes).
  virtual bool adds_across_lines() const { return false; }
  // Hands a counter that keeps counts the count of a text that the caller
  // worked out otherwise (from the counts of its parts); the default keeps
  // nothing. Requires: `n` is count(text).
  virtual void learn(std::string_view text, std::size_t n) const {
    (void)text;
    (void)n;
  }
};

// Shared, atomically counted handle to a counter.
using CounterHandle = std::shared_ptr<const TokenCounter>;

// Counts UTF-8 bytes.
class ByteCounter final : public TokenCounter {
 public:
  std::size_t count(std::string_view text) const override { return text.size(); }
  bool adds_across_lines() const override { return true; }
};

// Counts cl100k_base tokens with the process-wide tokenizer. Each thread
// that counts keeps a 1 MiB cache of piece counts until it ends.
class Tiktoken final : public TokenCounter {
 public:
  // Returns the process-wide cl100k_base tokenizer, built on the first call
  // (concurrent first callers wait for that one build) and never freed.
  static const cl100k::Tokenizer& cl100k();

  // Holds the process-wide tokenizer, building it if need be.
  Tiktoken() : tokenizer_(cl100k()) {}

  std::size_t count(std::string_view text) const override;
  // Stops reading after the piece that takes the count past the ceiling.
  std::optional<std::size_t> count_until_above(std::string_view text, std::size_t ceiling) const override;
  bool native() const override { return true; }
  // cl100k_base counts each piece of its pattern on its own, and no piece
  // runs from a line feed into a printable character.
  bool adds_across_lines() const override { return true; }

 private:
  const cl100k::Tokenizer& tokenizer_;
};

}  // namespace hv
