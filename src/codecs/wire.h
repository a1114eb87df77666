// Line and field helpers shared by every wire format the library reads:
// unsigned decimal fields, splitting at every separator byte, UTF-8 checks,
// JSON string literals read back, and the nesting bound that keeps decoded
// values readable.
//
// Returned views point into the argument (or into `spill`) and live as long as
// it; strings and objects are the caller's. The functions keep no state: safe
// from any thread at once. A Splitter is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace hv::wire {

// Reads an unsigned decimal field: an optional "+", then one or more ASCII
// digits (leading zeros allowed), the value below 2^64. Returns nothing for
// an empty field, a lone sign, a "-", any other character or an overflow.
[[nodiscard]] std::optional<std::uint64_t> parse_unsigned(std::string_view field) noexcept;

// Appends n as plain decimal (no sign, no leading zeros).
void append_decimal(std::uint64_t n, std::string& out);

// Returns the number of pieces that splitting text at every sep gives: one
// more than the number of separators (so the empty text is one piece).
[[nodiscard]] std::size_t count_pieces(std::string_view text, char sep) noexcept;

// Cuts a text at every occurrence of one separator byte: a piece never
// holds the separator, and an empty piece after a final separator counts.
// Split at '\n' for lines (a carriage return stays in its line) and at '\t'
// for fields. Returned views point into the text.
class Splitter {
 public:
  Splitter(std::string_view text, char sep) noexcept : text_(text), sep_(sep) {}

  // Returns the next piece, or nothing once every piece has been returned.
  [[nodiscard]] std::optional<std::string_view> next() noexcept {
    if (done_) return std::nullopt;
    const char* start = text_.data() + pos_;
    const std::size_t left = text_.size() - pos_;
    const void* hit = left == 0 ? nullptr : std::memchr(start, sep_, left);
    if (hit == nullptr) {
      done_ = true;
      pos_ = text_.size();
      return std::string_view(start, left);
    }
    const std::size_t len = static_cast<std::size_t>(static_cast<const char*>(hit) - start);
    pos_ += len + 1;
    return std::string_view(start, len);
  }
  // Returns the next n pieces as one view, separators between them
  // included (the text they were cut from), or nothing when fewer than n
  // pieces are left; n = 0 gives the empty view. Used by formats that embed
  // a table of a declared line count.
  [[nodiscard]] std::optional<std::string_view> take(std::uint64_t n) noexcept {
    const std::size_t start = pos_;
    std::size_t end = start;
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::optional<std::string_view> piece = next();
      if (!piece) return std::nullopt;
      end = static_cast<std::size_t>(piece->data() - text_.data()) + piece->size();
    }
    return text_.substr(start, end - start);
  }
  // Skips the next n pieces; returns false (and is left done) when fewer
  // are left. A count far above the pieces left stops at the end: the loop
  // runs at most once per separator left.
  [[nodiscard]] bool skip(std::uint64_t n) noexcept {
    for (; n > 0; --n)
      if (!next()) return false;
    return true;
  }
  // Returns true when every piece has been returned.
  [[nodiscard]] bool done() const noexcept { return done_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  char sep_;
  bool done_ = false;
};

// Cuts text at runs of Unicode White_Space, skipping empty pieces, into at
// most max fields of out; returns the number of fields the text has, or
// max + 1 when it has more. Bytes that are not UTF-8 belong to fields.
[[nodiscard]] std::size_t white_space_fields(std::string_view text, std::string_view* out, std::size_t max) noexcept;

// A cell of one of the commonest kinds, read as the JSON reader would read
// it without building the value: a number (its text as the reader keeps it),
// true, false, null, or a string with nothing to unescape (its content).
struct SimpleCell {
  json::Kind kind;
  std::string_view text;  // views the cell, or a static text

  // Whether the value the cell stands for equals v (as json::Value's ==).
  [[nodiscard]] bool equals(const json::Value& v) const noexcept;
  // The decode budget's footprint of that value.
  [[nodiscard]] std::size_t footprint() const noexcept;
  // The value itself.
  [[nodiscard]] json::Value value() const;
};

// Reads a cell of one of those kinds; nothing for any other cell (which the
// reader may still accept).
[[nodiscard]] std::optional<SimpleCell> read_simple_cell(std::string_view cell) noexcept;

// Reads a cell holding one JSON text as json::parse does (nothing when it
// holds none); simple cells are read without the reader, which every table
// cell of those kinds would otherwise cost.
[[nodiscard]] std::optional<json::Value> read_json_cell(std::string_view cell);

// What a json cell stands for when it reads as a value equal to an expected
// one: the decode budget's footprint of the value read_json_cell would give,
// and the arrays and objects it opens along its deepest path (what
// nests_within tests).
struct CellMatch {
  std::size_t footprint;
  int levels;
};

// Walks a json cell along an expected value without building anything.
// Returns a match only when read_json_cell(cell) gives a value equal to
// `expected`; nothing when it does not, or when the walk cannot tell: any
// whitespace, members in another order than the expected object's, a
// string with escapes or with a byte a literal must escape, or more levels
// than the reader opens. A caller reads such a cell with read_json_cell.
[[nodiscard]] std::optional<CellMatch> match_json_cell(std::string_view cell, const json::Value& expected) noexcept;

// Reads a field that must be exactly one JSON string literal (JSON
// whitespace around it allowed) by the strict reader; returns its decoded
// content, or nothing for anything else.
[[nodiscard]] std::optional<std::string> read_string_literal(std::string_view field);

// Reads a JSON string literal field like read_string_literal, without
// copying when the literal is a plain quoted run (no escape, no whitespace
// around it): the result then views the field. Otherwise the decoded
// content is kept in a new string of `spill`, which the result views; a
// deque never moves what it holds.
[[nodiscard]] std::optional<std::string_view> read_string_literal_view(std::string_view field,
                                                                       std::deque<std::string>& spill);

// Builds an object from members in order as inserting them one by one with
// replacement would: a repeated key keeps its first place and takes its last
// value. Wide lists are folded through a sort of their keys, so a hostile
// record of n members costs n log n, never n squared.
[[nodiscard]] json::Object fold_members(json::MemberList members);

// Returns whether v opens at most `levels` arrays and objects along any path
// from its root (a scalar opens none). Decoders that wrap values read from a
// wire use it to keep their result within the reader's nesting limit.
[[nodiscard]] bool nests_within(const json::Value& v, int levels) noexcept;

// An output that only counts the bytes appended to it: an encoder that
// writes through its output type runs over one first to reserve its text's
// exact size.
class SizeSink {
 public:
  SizeSink& operator+=(std::string_view piece) noexcept {
    size_ += piece.size();
    return *this;
  }
  SizeSink& operator+=(char) noexcept {
    ++size_;
    return *this;
  }
  SizeSink& append(std::size_t n, char) noexcept {
    size_ += n;
    return *this;
  }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }

 private:
  std::size_t size_ = 0;
};

// A decoder's output that keeps nothing: each piece appended is compared with
// an expected text at the running offset, and the first byte that differs
// fails it for good. A decoder written over its output type checks with one
// that a wire decodes to a text without building the decoded text. It
// answers the calls a decoder makes on a std::string output.
class MatchSink {
 public:
  explicit MatchSink(std::string_view expected) noexcept : expected_(expected) {}

  MatchSink& operator+=(std::string_view piece) noexcept {
    if (!ok_ || piece.empty()) return *this;
    if (expected_.size() - at_ >= piece.size() &&
        std::memcmp(expected_.data() + at_, piece.data(), piece.size()) == 0) {
      at_ += piece.size();
    } else {
      ok_ = false;
    }
    return *this;
  }
  MatchSink& operator+=(char c) noexcept {
    if (ok_ && at_ < expected_.size() && expected_[at_] == c) {
      ++at_;
    } else {
      ok_ = false;
    }
    return *this;
  }
  void reserve(std::size_t) noexcept {}

  // Returns whether everything appended matched so far.
  [[nodiscard]] bool ok() const noexcept { return ok_; }
  // Returns whether the pieces appended spell the expected text, whole.
  [[nodiscard]] bool matched() const noexcept { return ok_ && at_ == expected_.size(); }

 private:
  std::string_view expected_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace hv::wire
