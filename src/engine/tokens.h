// Measures of text size for the engine: cl100k_base tokens or bytes.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace hv {

// Counts the size of a text. Implementations hold no mutable state and may
// be used from any number of threads at once.
class TokenCounter {
 public:
  virtual ~TokenCounter() = default;
  // Returns the size of the text in this counter's unit.
  virtual std::size_t count(std::string_view text) const = 0;
  // Returns true when count() gives real model tokens.
  virtual bool native() const { return false; }
};

// Shared, atomically counted handle to a counter.
using CounterHandle = std::shared_ptr<const TokenCounter>;

// Counts UTF-8 bytes.
class ByteCounter final : public TokenCounter {
 public:
  std::size_t count(std::string_view text) const override { return text.size(); }
};

}  // namespace hv
