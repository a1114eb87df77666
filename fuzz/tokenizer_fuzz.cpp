// The cl100k_base counter on any bytes: it never crashes, the pre-splitter's
// ASCII shortcut cuts every piece where the pattern's alternatives do, every
// piece is counted alike by the fast merges and the textbook quadratic loop,
// and the whole count (through the thread's count cache, twice) is the sum
// over the pieces.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/tokens.h"
#include "tokenizer/cl100k.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const hv::cl100k::Tokenizer& tok = hv::Tiktoken::cl100k();
  std::size_t sum = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = hv::cl100k::piece_end(text, at);
    if (end <= at || end > text.size() || end != hv::cl100k::piece_end_general(text, at)) std::abort();
    const std::string_view piece = text.substr(at, end - at);
    const std::size_t n = tok.vocabulary().count(piece);
    if (piece.size() <= 4096 && n != tok.vocabulary().count_quadratic(piece)) std::abort();
    sum += n;
    at = end;
  }
  if (sum != tok.count(text) || sum != tok.count(text)) std::abort();
  return 0;
}
