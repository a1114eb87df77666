#include "core/tokens.h"

#include "tokenizer/cl100k.h"

namespace hv {

const cl100k::Tokenizer& Tiktoken::cl100k() {
  // A function-local static is initialised exactly once, with concurrent
  // callers blocked until it is done. Deliberately never destroyed: counters
  // may still run on other threads while the process exits.
  static const cl100k::Tokenizer* const shared = new cl100k::Tokenizer();
  return *shared;
}

std::size_t Tiktoken::count(std::string_view text) const { return tokenizer_.count(text); }

std::optional<std::size_t> Tiktoken::count_until_above(std::string_view text, std::size_t ceiling) const {
  const cl100k::Tokenizer::Partial p = tokenizer_.count_until_above(text, ceiling);
  if (p.tokens > ceiling) return std::nullopt;
  return p.tokens;
}

}  // namespace hv
