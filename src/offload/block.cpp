#include "offload/block.h"

#include "json/atom.h"
#include "json/reader.h"
#include "offload/content_table.h"
#include "offload/store.h"
#include "platform/huge_pages.h"

namespace hv::offload {
namespace {
const std::optional<std::string> kNoTable;
}  // namespace

Block Block::plain(std::string_view text) noexcept { return Block(text, Kind::plain); }

Block::Block(std::string_view text, const json::Value& value) noexcept
    : text_(text), kind_(Kind::json), value_(&value) {}

void Block::settle() const {
  if (kind_ != Kind::unknown) return;
  own_value_ = json::parse(text_);
  kind_ = own_value_ ? Kind::json : Kind::plain;
  if (own_value_) value_ = &*own_value_;
}

const json::Value* Block::value() const {
  settle();
  return value_;
}

std::string_view Block::canonical() const {
  settle();
  if (kind_ == Kind::plain) return text_;
  if (!canonical_written_) {
    // Canonical JSON is never longer than the text it was read from, except
    // for escapes the writer spells longer; the text's size is a close bound.
    huge_pages::reserve(own_canonical_, text_.size());
    atom::write_canonical(*value_, own_canonical_);
    canonical_written_ = true;
  }
  return own_canonical_;
}

const std::optional<std::string>& Block::unchecked_table() const {
  if (!table_) {
    const json::Value* v = value();
    table_.emplace(v ? unchecked_content_table_of(*v, canonical()) : std::nullopt);
  }
  return *table_;
}

const std::optional<std::string>& Block::content_table() const {
  const std::optional<std::string>& table = unchecked_table();
  if (!table) return kNoTable;
  if (!gate_passes_) gate_passes_ = gate_passes(canonical(), *table);
  return *gate_passes_ ? table : kNoTable;
}

const std::optional<std::string>& Block::covering_preview() const {
  if (!value() || canonical().size() < offload_floor) return kNoTable;
  return content_table();
}

const std::optional<std::string>& Block::unchecked_preview() const {
  if (!value() || canonical().size() < offload_floor) return kNoTable;
  return unchecked_table();
}

}  // namespace hv::offload
