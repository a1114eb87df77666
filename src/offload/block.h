// One text on its way to the offload store, with what the steps of one call
// ask of it: its parsed value, its canonical text and its content table.
// Each is worked out at most once, or handed over by a caller that has it
// already (the engine parses and canonicalises every JSON block it
// compresses), so the offload rule, the store's marker id and the preview
// read the text once between them.
//
// A Block borrows its text (and a given value), which must outlive it; what it
// works out it owns, and views of it live as long as the block. Const calls
// fill those in lazily, so one thread at a time uses a block.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "platform/huge_pages.h"

namespace hv::offload {

class Block {
 public:
  // A text of either kind: parsed and canonicalised when first asked for.
  // Requires (every constructor): the text outlives the block.
  explicit Block(std::string_view text) noexcept : text_(text) {}
  // A text that does not parse as JSON: its canonical text is itself.
  [[nodiscard]] static Block plain(std::string_view text) noexcept;
  // A JSON text and its parsed value; the canonical JSON is written when
  // first asked for, or, with text_is_canonical (as json::parse tells), is
  // the text itself. Requires: value is json::parse(text) and outlives the
  // block.
  Block(std::string_view text, const json::Value& value, bool text_is_canonical = false) noexcept;

  // Not copied or moved: value() may point into the block itself.
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  [[nodiscard]] std::string_view text() const noexcept { return text_; }
  // Returns the parsed value, or null when the text is not JSON.
  [[nodiscard]] const json::Value* value() const;
  // Whether the text is JSON, parsing it only when that is not known yet.
  [[nodiscard]] bool is_json() const;
  // Returns the canonical text: canonical JSON when the text is JSON,
  // otherwise the text itself. Lives as long as the block.
  [[nodiscard]] std::string_view canonical() const;
  // Returns content_table() of the canonical text, worked out once.
  [[nodiscard]] const std::optional<std::string>& content_table() const;
  // Returns covering_preview() of the text: the content table when the text
  // is JSON and its canonical text reaches the offload floor.
  [[nodiscard]] const std::optional<std::string>& covering_preview() const;
  // Returns the same before the detector gate's check (the gate costs most
  // of a table): covering_preview() is this or nothing, and is this exactly
  // when the gate lets the table stand. The gate runs on the first call of
  // content_table() or covering_preview().
  [[nodiscard]] const std::optional<std::string>& unchecked_preview() const;

  // Returns unranked_content_table_of() for the unchecked preview: that
  // preview but for the order of the cells within each line, or a settled
  // nothing when there is none. Returns null when it cannot tell, or when
  // the unchecked preview is worked out already (ask that instead).
  [[nodiscard]] const std::optional<std::string>* unranked_preview() const;

  // Works out unranked_preview() from the value the block was made with,
  // before write_canonical_releasing frees it, without holding its table:
  // returns its first line (with its line feed) and hands the lines after it
  // to `lines` a part at a time (see unranked_content_table_lines), or the
  // same nothing as unranked_preview(). The canonical JSON's length is
  // counted, not written. Requires: the canonical JSON is not written yet.
  [[nodiscard]] std::optional<std::optional<std::string>> unranked_preview_lines(
      const std::function<void(std::string_view)>& lines);

  // Writes the canonical JSON of a JSON text from `value`, the value the
  // block was made with, freeing the value as it goes (see
  // atom::write_canonical_releasing); a later value() parses the text again.
  // A content table is worked out first if `table_wanted`, since it reads
  // the value. Requires: the block was made with this very value, and its
  // canonical JSON is not written yet.
  void write_canonical_releasing(json::Value& value, bool table_wanted);

  // Whether the canonical JSON of a JSON text is written, or the value
  // freed by write_canonical_releasing when the text is its own.
  [[nodiscard]] bool canonical_written() const noexcept { return canonical_written_; }
  // Whether canonical() is the text itself for a JSON text.
  [[nodiscard]] bool canonical_is_text() const noexcept { return text_canonical_; }

  // Hands the canonical JSON written for a JSON text over to the caller
  // (empty when none was written); the block must not be used afterwards.
  [[nodiscard]] huge_pages::String take_canonical() noexcept { return std::move(own_canonical_); }

 private:
  enum class Kind : std::uint8_t { unknown, plain, json };
  Block(std::string_view text, Kind kind) noexcept : text_(text), kind_(kind) {}
  void settle() const;
  // The canonical JSON's length, counted from the value while the JSON is
  // not written.
  std::size_t counted_canonical_size();
  const std::optional<std::string>& unchecked_table() const;

  std::string_view text_;
  mutable Kind kind_ = Kind::unknown;
  // A JSON text known to be its own canonical JSON.
  bool text_canonical_ = false;
  mutable std::optional<json::Value> own_value_;
  mutable const json::Value* value_ = nullptr;
  // The value was freed by write_canonical_releasing.
  bool released_ = false;
  mutable huge_pages::String own_canonical_;
  mutable bool canonical_written_ = false;
  // The table before the gate, once built; whether the gate lets it stand,
  // once asked.
  mutable std::optional<std::optional<std::string>> table_;
  mutable std::optional<bool> gate_passes_;
  // The unranked table, once asked for; nothing inside when unsettled.
  mutable std::optional<std::optional<std::optional<std::string>>> unranked_;
  // The canonical JSON's length once counted; 0 before.
  std::size_t canonical_len_ = 0;
};

}  // namespace hv::offload
