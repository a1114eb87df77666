// The cl100k_base tokenizer, counting only: its pre-splitting pattern written
// as code, then byte-pair merges over the embedded vocabulary. The engine's
// Tiktoken counter holds one per process.
//
// Counts are plain numbers; vocabulary() lives as long as its tokenizer. The
// pre-splitting functions are pure, and any number of threads may count with
// one tokenizer at once, each through its own thread's cache.
#pragma once

#include <cstddef>
#include <string_view>

#include "tokenizer/bpe.h"

namespace hv::cl100k {

// Number of tokens in the cl100k_base vocabulary (special tokens excluded).
inline constexpr std::size_t vocabulary_size = 100256;

// Returns the end of the piece that starts at byte offset `at`, as the
// cl100k_base pattern splits text:
//   (?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}|
//   ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+
// with Unicode 16.0 classes; a byte that is not UTF-8 is one character of
// none of the classes. Requires: at < text.size(). The result is > at.
std::size_t piece_end(std::string_view text, std::size_t at) noexcept;

// Returns the same by the pattern's alternatives alone, without the shortcut
// that settles most ASCII pieces (the reference that tests hold it to).
std::size_t piece_end_general(std::string_view text, std::size_t at) noexcept;

// The cl100k_base vocabulary and counter. Building it costs a few
// milliseconds; it is immutable afterwards and safe to share between threads.
class Tokenizer {
 public:
  // Builds the tokenizer from the vocabulary compiled into the library.
  Tokenizer();

  // Returns the number of cl100k_base tokens of a text, every text counted as
  // ordinary text (special-token texts included). Counts of recurring pieces
  // come from the calling thread's bpe::CountCache (1 MiB, made on the
  // thread's first count and kept until the thread ends).
  std::size_t count(std::string_view text) const;

  // How far count_until_above() read: the tokens of the pieces it counted
  // and the end of the last of them.
  struct Partial {
    std::size_t tokens;
    std::size_t read;
  };
  // Counts the pieces of a text in order, like count(), and stops after the
  // piece that takes the count above `ceiling`. When the text's count is at
  // most the ceiling, tokens is that count and read the text's size;
  // otherwise tokens is above the ceiling (and at most the text's count).
  Partial count_until_above(std::string_view text, std::size_t ceiling) const;

  // Returns the vocabulary (for tests).
  const bpe::Vocabulary& vocabulary() const noexcept { return vocabulary_; }

 private:
  bpe::Vocabulary vocabulary_;
};

}  // namespace hv::cl100k
