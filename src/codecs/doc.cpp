#include "codecs/doc.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "codecs/budget.h"
#include "codecs/nested.h"
#include "codecs/norm.h"
#include "codecs/wire.h"
#include "json/out_buffer.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/huge_pages.h"

namespace hv {
namespace doc {
namespace {

using codecs::DecodeBudget;

// The mode of a member value, or 0 for a literal entry.
char mode_of(const json::Value& v) noexcept {
  if (v.is_array()) {
    const json::Array& items = v.array_items();
    if (items.size() < 2) return 0;
    for (const json::Value& e : items)
      if (!e.is_object()) return 0;
    return 'a';
  }
  if (!v.is_object() || v.members().size() <= 7) return 0;
  for (const json::Member& m : v.members())
    if (!m.value.is_object()) return 'v';
  return 'o';
}

// The key column of a mode "o" member: "key" with as many leading "_" as it
// takes to be no key of any of its inner objects.
std::string key_column(const json::Object& o) {
  std::set<std::string_view> taken;
  for (const json::Member& m : o)
    for (const json::Member& inner : m.value.members()) taken.insert(inner.key.view());
  return rows::unused_name("key", [&taken](std::string_view n) { return taken.count(n) != 0; });
}

// The value that a table's rows stand for under a mode (see the header). A
// repeated key keeps its first place and takes the later value.
std::optional<json::Value> refold(char mode, const std::optional<std::string>& name, json::Array rows) {
  if (mode == 'a') return json::Value(std::move(rows));
  json::MemberList members;
  members.reserve(rows.size());
  if (mode == 'o') {
    if (!name) return std::nullopt;
    for (json::Value& row : rows) {
      if (!row.is_object()) return std::nullopt;
      // The key column leaves the row, its last member moving into its place.
      json::Object& o = row.members();
      const std::size_t n = o.size();
      std::size_t at = n;
      for (std::size_t i = 0; i < n && at == n; ++i)
        if (o[i].key == *name) at = i;
      if (at == n || !o[at].value.is_string()) return std::nullopt;
      json::Str key = o[at].value.text_str();
      json::MemberList rest;
      rest.reserve(n - 1);
      for (std::size_t i = 0; i + 1 < n; ++i) rest.push_back(std::move(o[i == at ? n - 1 : i]));
      members.push_back(json::Member{std::move(key), json::Value(json::Object(std::move(rest)))});
    }
  } else if (mode == 'v') {
    for (json::Value& row : rows) {
      json::Value* key = row.find("key");
      json::Value* value = row.find("value");
      if (!key || !key->is_string() || !value) return std::nullopt;
      members.push_back(json::Member{key->text_str(), std::move(*value)});
    }
  } else {
    return std::nullopt;
  }
  return json::Value(wire::fold_members(std::move(members)));
}

// Where decode_within puts the entries' members: into a list, or compared
// in turn with the members of an expected object (and then dropped), so
// that a check never holds more than one decoded member.
class MemberSink {
 public:
  explicit MemberSink(json::MemberList& out) noexcept : out_(&out) {}
  explicit MemberSink(const json::Object& expected) noexcept : expected_(&expected) {}

  void reserve(std::size_t n) {
    if (out_) out_->reserve(n);
  }
  // Takes the next member; false when it is not the expected one.
  bool take(std::string_view key, json::Value value) {
    if (out_) {
      out_->push_back(json::Member{json::Str(key), std::move(value)});
      return true;
    }
    if (taken_ >= expected_->size()) return false;
    const json::Member& want = (*expected_)[taken_++];
    return want.key == key && want.value == value;
  }
  // Returns whether every expected member was taken (always for a list).
  bool complete() const noexcept { return out_ || taken_ == expected_->size(); }

 private:
  json::MemberList* out_ = nullptr;
  const json::Object* expected_ = nullptr;
  std::size_t taken_ = 0;
};

// Reads an HVDOC text's entries into the sink; false when the text is not
// valid, the budget runs out or the sink refuses a member.
bool decode_within(std::string_view text, DecodeBudget& budget, int levels, MemberSink& members) {
  if (text.size() < magic.size() || !text.starts_with(magic)) return false;
  wire::Splitter lines(text, '\n');
  std::string_view count_field;
  if (wire::white_space_fields(lines.next()->substr(magic.size()), &count_field, 1) != 1) return false;
  const std::optional<std::uint64_t> n = wire::parse_unsigned(count_field);
  if (!n) return false;
  if (!budget.take(sizeof(json::Value))) return false;

  // Each entry reads at least one line: the loop is bounded by the lines
  // present, and so is the room reserved for the members.
  members.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*n, wire::count_pieces(text, '\n') - 1)));
  for (std::uint64_t e = 0; e < *n; ++e) {
    const std::optional<std::string_view> line = lines.next();
    if (!line) return false;
    const std::size_t tab = line->find('\t');
    if (tab != 1 || ((*line)[0] != 'L' && (*line)[0] != 'T')) return false;
    const std::string_view rest = line->substr(2);
    std::optional<std::string> key;
    json::Value value;
    if ((*line)[0] == 'L') {
      const std::size_t split = rest.find('\t');
      if (split == std::string_view::npos) return false;
      key = wire::read_string_literal(rest.substr(0, split));
      std::optional<json::Value> parsed = json::parse(rest.substr(split + 1));
      // A member sits one level below the document.
      if (!key || !parsed || !wire::nests_within(*parsed, levels - 1) || !budget.take(*parsed)) return false;
      value = std::move(*parsed);
    } else {
      if (wire::count_pieces(rest, '\t') != 4) return false;
      wire::Splitter fields(rest, '\t');
      key = wire::read_string_literal(*fields.next());
      const std::string_view mode_field = *fields.next();
      const std::string_view name_field = *fields.next();
      const std::optional<std::uint64_t> k = wire::parse_unsigned(*fields.next());
      if (!key || mode_field.empty() || !k) return false;
      std::optional<std::string> name;
      if (!name_field.empty()) {
        name = wire::read_string_literal(name_field);
        if (!name) return false;
      }
      const char mode = mode_field.front();
      const std::optional<std::string_view> table = lines.take(*k);
      if (!table) return false;
      // Rows of modes "a" and "o" end up one level deeper than in their
      // table; the values of mode "v" rows stay at their level. Any other
      // mode is refused whatever the table holds.
      if (mode != 'a' && mode != 'o' && mode != 'v') return false;
      const int table_levels = mode == 'v' ? levels : levels - 1;
      std::optional<json::Value> rows = norm::detail::decode(*table, budget, table_levels);
      if (!rows) rows = nested::detail::decode(*table, budget, table_levels);
      if (!rows || !rows->is_array()) return false;
      std::optional<json::Value> folded = refold(mode, name, std::move(rows->array_items()));
      if (!folded) return false;
      value = std::move(*folded);
    }
    if (!budget.take(DecodeBudget::text_footprint(key->size()))) return false;
    if (!members.take(*key, std::move(value))) return false;
  }
  return lines.done() && members.complete();
}

}  // namespace

std::optional<json::Value> decode(std::string_view text) {
  DecodeBudget budget(text.size());
  json::MemberList members;
  MemberSink sink(members);
  if (!decode_within(text, budget, json::max_depth, sink)) return std::nullopt;
  return json::Value(wire::fold_members(std::move(members)));
}

bool decodes_to(std::string_view text, const json::Value& v) {
  if (!v.is_object()) return false;
  DecodeBudget budget(text.size());
  MemberSink sink(v.members());
  return decode_within(text, budget, json::max_depth, sink);
}

namespace {

// Makes room for `more` bytes after the wire's end (a string literal takes
// at most six bytes per byte of its text). Past kRoomFrom bytes the
// wire moves once into a reservation of at least huge_pages::kFrom bytes,
// mapped on its own, which takes memory only as it is written: a string
// doubling its way up would leave each smaller copy resident in the heap,
// about as much again as the wire itself.
constexpr std::size_t kRoomFrom = std::size_t(1) << 20;

void room_for(std::string& wire, std::size_t more) {
  const std::size_t need = wire.size() + more;
  if (need <= wire.capacity()) return;
  if (need < kRoomFrom)
    wire.reserve(std::max(need, 2 * wire.capacity()));
  else
    huge_pages::reserve(wire, std::max(huge_pages::kFrom, 4 * need));
}

// Appends the compact JSON of v to the wire, making room as room_for does.
void append_json(const json::Value& v, std::string& wire) {
  json::detail::OutBuffer out(
      [](void* to, std::string_view piece) {
        std::string& w = *static_cast<std::string*>(to);
        room_for(w, piece.size());
        w += piece;
      },
      &wire);
  json::detail::write(v, out);
}

// A table entry's table as it stands in the wire, and its count.
struct CountedTable {
  std::size_t at;
  std::size_t size;
  std::size_t tokens;
};

// Whether a counter that adds across lines counts the wire as the sum of
// its parts when it is cut at `at`: right after a line feed, before a
// printable ASCII character.
bool cut_at(std::string_view wire, std::size_t at) noexcept {
  return at > 0 && at < wire.size() && wire[at - 1] == '\n' && wire[at] > ' ' && wire[at] < 0x7f;
}

// The count of the wire from the counts of its tables, for a counter that
// adds across lines. Every table starts a part, after the line feed of its
// entry line; its last line starts the next part, which runs up to the
// next table, since the line feed after a table may join its last piece.
// So only the text between tables, and the tables' last lines, are counted
// again. A table not cut off so (one of one line, or of an unprintable
// start) is counted with the text around it.
std::size_t count_by_tables(std::string_view wire, const std::vector<CountedTable>& tables,
                            const TokenCounter& counter) {
  std::size_t total = 0;
  std::size_t from = 0;
  for (const CountedTable& t : tables) {
    const std::size_t last = wire.substr(t.at, t.size).rfind('\n');
    if (last == std::string_view::npos || !cut_at(wire, t.at) || !cut_at(wire, t.at + last + 1)) continue;
    // The table counts as its lines before the last and its last line.
    const std::size_t last_tokens = counter.count(wire.substr(t.at + last + 1, t.size - last - 1));
    if (last_tokens > t.tokens) continue;
    total += counter.count(wire.substr(from, t.at - from)) + (t.tokens - last_tokens);
    from = t.at + last + 1;
  }
  return total + counter.count(wire.substr(from));
}

}  // namespace

// The HVDOC text of an object with at least one table entry, or nothing.
std::optional<std::string> encode(const json::Value& v, const TokenCounter& counter) {
  if (!v.is_object() || v.members().empty()) return std::nullopt;
  const json::Object& object = v.members();

  // Entries are written straight after the header, one line apart.
  std::string wire(doc::magic);
  wire += ' ';
  wire::append_decimal(object.size(), wire);
  std::size_t tabled = 0;
  // The tables written, with their counts, where the counter's count of the
  // wire can be worked out from them.
  const bool by_tables = counter.adds_across_lines();
  std::vector<CountedTable> counted;
  for (const json::Member& m : object) {
    const char mode = doc::mode_of(m.value);
    std::string name;
    std::optional<std::string> table;
    std::string literal;  // the member's JSON, once written for a comparison
    std::size_t table_tokens = 0;
    if (mode != 0) {
      // Mode "a" rows are the elements themselves: the array is the table's
      // input as it stands.
      std::optional<json::Value> built;
      if (mode == 'o') name = doc::key_column(m.value.members());
      if (mode != 'a')
        built = json::Value(doc::tablify(m.value.members(), mode == 'o' ? std::optional<std::string_view>(name) : std::nullopt));
      const json::Value& rows = built ? *built : m.value;
      // The HVNEST table is read back against the rows only once it is
      // chosen: one that the HVNORM table (which comes checked) or the
      // member's JSON beats is never used, whether it reads back or not.
      std::optional<std::string> nest = nested::encode(rows);
      std::optional<Encoded> normal = Normalize().try_encode_checked(rows, counter);
      // A table no smaller than the member's JSON is dropped.
      const auto json_within = [&](std::size_t tokens) {
        if (literal.empty()) literal = json::to_string(m.value);
        return counter.count_until_above(literal, tokens).has_value();
      };
      // The counts serve comparisons, and the wire's count: the second
      // text of each is counted only as far as the first's count.
      std::optional<std::size_t> nest_tokens;  // when the HVNEST table ranks first
      if (nest && normal) {
        const std::size_t a = counter.count(*nest);
        const std::optional<std::size_t> b = counter.count_until_above(normal->wire, a);
        if (b && (*b < a || (*b == a && normal->wire.size() < nest->size()))) {
          table = std::move(normal->wire);
          table_tokens = *b;
        } else {
          nest_tokens = a;
        }
      } else if (nest) {
        nest_tokens = counter.count(*nest);
      } else if (normal) {
        table = std::move(normal->wire);
        table_tokens = counter.count(*table);
      }
      bool weighed = false;  // the table was weighed against the JSON already
      if (nest_tokens) {
        // Dropped for the JSON, it would be dropped if it read back, and
        // the HVNORM table, if any, costs no less.
        weighed = true;
        if (!json_within(*nest_tokens)) {
          if (nested::decodes_to(*nest, rows)) {
            table = std::move(*nest);
            table_tokens = *nest_tokens;
          } else if (normal) {
            table = std::move(normal->wire);
            table_tokens = counter.count(*table);
            weighed = false;
          }
        }
      }
      if (table && !weighed && json_within(table_tokens)) table.reset();
    }
    if (table) {
      ++tabled;
      room_for(wire, 6 * (m.key.size() + name.size()) + table->size() + 32);
      wire += "\nT\t";
      json::write_string(m.key.view(), wire);
      wire += '\t';
      wire += mode;
      wire += '\t';
      if (mode == 'o') json::write_string(name, wire);
      wire += '\t';
      wire::append_decimal(wire::count_pieces(*table, '\n'), wire);
      wire += '\n';
      if (by_tables) counted.push_back(CountedTable{wire.size(), table->size(), table_tokens});
      wire += *table;
    } else {
      room_for(wire, 6 * m.key.size() + 8 + literal.size());
      wire += "\nL\t";
      json::write_string(m.key.view(), wire);
      wire += '\t';
      if (!literal.empty())
        wire += literal;
      else
        append_json(m.value, wire);
    }
  }
  if (tabled == 0) return std::nullopt;
  // The engine counts the wire next: the tables' counts spare it most of it.
  if (by_tables) counter.learn(wire, count_by_tables(wire, counted, counter));
  return wire;
}

}  // namespace doc

std::optional<Encoded> Doc::try_encode(const json::Value& v, const TokenCounter& counter) const {
  std::optional<std::string> wire = doc::encode(v, counter);
  if (!wire) return std::nullopt;
  std::optional<json::Value> decoded = doc::decode(*wire);
  if (!decoded || !(*decoded == v)) return std::nullopt;
  return Encoded{std::move(*wire), std::move(*decoded)};
}

std::optional<Encoded> Doc::try_encode_checked(const json::Value& v, const TokenCounter& counter) const {
  std::optional<std::string> wire = doc::encode(v, counter);
  if (!wire || !doc::decodes_to(*wire, v)) return std::nullopt;
  return Encoded{std::move(*wire), json::Value(), true};
}

}  // namespace hv
