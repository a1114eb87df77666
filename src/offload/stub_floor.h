// A floor under the cl100k_base token count of an offload stub whose
// content table may stand with its columns in any order: the offload rule
// can tell that a stub is too large before the columns are ranked, which
// takes counting every distinct cell of the block.
//
// Pure function: safe from any thread; a StubFloorOfParts is used by one
// thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "core/tokens.h"

namespace hv::offload {

// Returns a count that cl100k_base gives `preview` + "\n" + `marker` at
// least, whatever the order of the cells within each line of the preview's
// table (the lines after its first), by the counts of `cl100k` (which must
// count cl100k_base tokens). Stops once the floor passes `stop_above`,
// returning a floor above it. Returns nothing for a table with a cell that
// is empty or begins or ends with other than a printable ASCII character,
// or a marker that begins so: cells are then not cut off from each other
// by the tabs and line feeds between them.
[[nodiscard]] std::optional<std::size_t> cl100k_stub_floor(std::string_view preview, std::string_view marker,
                                                           const TokenCounter& cl100k, std::size_t stop_above);

// cl100k_stub_floor(first line + table, marker, cl100k, no limit) of a
// preview handed over a part at a time, so that it is never held whole: the
// lines of its table after its first line, any number of whole lines at a
// time, each with its line feed (the table's last line too), then its first
// line with its line feed.
class StubFloorOfParts {
 public:
  explicit StubFloorOfParts(const TokenCounter& cl100k);
  ~StubFloorOfParts();
  StubFloorOfParts(const StubFloorOfParts&) = delete;
  StubFloorOfParts& operator=(const StubFloorOfParts&) = delete;

  // Takes the table's next lines.
  void lines(std::string_view part);
  // Returns the floor, or nothing where cl100k_stub_floor gives none (and
  // for a table of no lines, or parts not ending with a line feed).
  [[nodiscard]] std::optional<std::size_t> finish(std::string_view first_line, std::string_view marker) const;

 private:
  struct Lines;
  const TokenCounter& cl100k_;
  std::unique_ptr<Lines> lines_;
  std::size_t counted_ = 0;
  std::size_t line_count_ = 0;
  bool ok_ = true;
};

}  // namespace hv::offload
