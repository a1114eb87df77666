#include "offload/block.h"

#include "json/atom.h"
#include "json/block_cache.h"
#include "json/reader.h"
#include "offload/content_table.h"
#include "offload/store.h"
#include "platform/check.h"
#include "platform/huge_pages.h"

namespace hv::offload {
namespace {
const std::optional<std::string> kNoTable;
// From this size of text on, the tree freed while its canonical JSON is
// written keeps no spare chunks: its tree is several times what a thread
// keeps, so the next such call maps its chunks anew in any case.
constexpr std::size_t kNoSparesFrom = std::size_t(4) << 20;
}  // namespace

Block Block::plain(std::string_view text) noexcept { return Block(text, Kind::plain); }

Block::Block(std::string_view text, const json::Value& value, bool text_is_canonical) noexcept
    : text_(text), kind_(Kind::json), text_canonical_(text_is_canonical), value_(&value) {}

void Block::settle() const {
  if (kind_ != Kind::unknown) return;
  own_value_ = json::parse(text_);
  kind_ = own_value_ ? Kind::json : Kind::plain;
  if (own_value_) value_ = &*own_value_;
}

bool Block::is_json() const {
  settle();
  return kind_ == Kind::json;
}

const json::Value* Block::value() const {
  settle();
  if (released_ && !value_) {
    // The text parsed before, into the value that was freed: it parses
    // again into an equal one.
    own_value_ = json::parse(text_);
    HV_CHECK(own_value_.has_value());
    value_ = &*own_value_;
  }
  return value_;
}

void Block::write_canonical_releasing(json::Value& value, bool table_wanted) {
  HV_CHECK(kind_ == Kind::json && value_ == &value && !canonical_written_);
  // A table reads only the value and the canonical JSON's length; only an
  // array has one.
  if (!value.is_array()) {
    table_.emplace(std::nullopt);
  } else if (table_wanted && !table_) {
    table_.emplace(unchecked_content_table_of(value, counted_canonical_size()));
  }
  if (text_canonical_) {
    value = json::Value();
  } else {
    huge_pages::reserve(own_canonical_, text_.size());
    // A tree this large spans many more chunks than a thread keeps: the
    // first ones freed would stay as spares while the canonical JSON grows.
    std::optional<json::detail::SparesOff> spares_off;
    if (text_.size() >= kNoSparesFrom) spares_off.emplace();
    atom::write_canonical_releasing(value, own_canonical_);
  }
  canonical_written_ = true;
  value_ = nullptr;
  released_ = true;
}

std::size_t Block::counted_canonical_size() {
  HV_CHECK(kind_ == Kind::json && value_ != nullptr && !canonical_written_);
  if (canonical_len_ == 0) {
    if (text_canonical_) {
      canonical_len_ = text_.size();
    } else {
      // Counted without keeping the text.
      atom::write_canonical(
          *value_, [](void* n, std::string_view piece) { *static_cast<std::size_t*>(n) += piece.size(); },
          &canonical_len_);
    }
  }
  return canonical_len_;
}

std::optional<std::optional<std::string>> Block::unranked_preview_lines(
    const std::function<void(std::string_view)>& lines) {
  const std::size_t len = counted_canonical_size();
  if (len < offload_floor) return std::optional<std::string>();
  return unranked_content_table_lines(*value_, len, lines);
}

std::string_view Block::canonical() const {
  settle();
  if (kind_ == Kind::plain || text_canonical_) return text_;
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
  if (!is_json() || canonical().size() < offload_floor) return kNoTable;
  return content_table();
}

const std::optional<std::string>& Block::unchecked_preview() const {
  if (!is_json() || canonical().size() < offload_floor) return kNoTable;
  return unchecked_table();
}

const std::optional<std::string>* Block::unranked_preview() const {
  if (!is_json() || canonical().size() < offload_floor) return &kNoTable;
  if (table_) return nullptr;
  if (!unranked_) {
    unranked_.emplace(unranked_content_table_of(*value(), canonical().size()));
  }
  return *unranked_ ? &**unranked_ : nullptr;
}

}  // namespace hv::offload
