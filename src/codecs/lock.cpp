#include "codecs/lock.h"

#include <memory>
#include <utility>
#include <vector>

#include "codecs/budget.h"
#include "codecs/nested.h"
#include "codecs/wire.h"
#include "core/tokens.h"
#include "json/reader.h"
#include "json/writer.h"
#include "unicode/text.h"

namespace hv::lock {
namespace {

constexpr std::string_view kOpening = "[[package]]";
constexpr std::string_view kScalarKeys[] = {"name", "version", "source", "checksum"};

void append_block(const json::Object& package, std::string& out) {
  out += kOpening;
  for (std::string_view key : kScalarKeys) {
    if (const json::Value* v = package.find(key)) {
      out += '\n';
      out += key;
      out += " = ";
      json::write(*v, out);
    }
  }
  if (const json::Value* deps = package.find("dependencies"); deps && deps->is_array()) {
    out += "\ndependencies = [";
    for (const json::Value& item : deps->array_items()) {
      out += "\n ";
      json::write(item, out);
      out += ',';
    }
    out += "\n]";
  }
}

// Reads one block into a package object: "key = <JSON>" lines, and a
// "dependencies = [" list of one JSON string a line up to "]" or the end of
// the block. A key met again keeps its first place and takes the later
// value, folded once at the end so that a block of many keys stays n log n.
std::optional<json::Value> read_block(std::string_view block) {
  wire::Splitter lines(block, '\n');
  if (*lines.next() != kOpening) return std::nullopt;
  json::MemberList members;
  while (const auto line = lines.next()) {
    const std::size_t eq = line->find(" = ");
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view key = line->substr(0, eq);
    const std::string_view text = line->substr(eq + 3);
    json::Value value;
    if (key == "dependencies" && text == "[") {
      json::Array items;
      while (const auto item = lines.next()) {
        if (*item == "]") break;
        std::string_view s = unicode::trim(*item);
        while (!s.empty() && s.back() == ',') s.remove_suffix(1);
        std::optional<std::string> str = wire::read_string_literal(s);
        if (!str) return std::nullopt;
        items.push_back(json::Value::string(*str));
      }
      value = json::Value(std::move(items));
    } else {
      std::optional<json::Value> parsed = json::parse(text);
      if (!parsed) return std::nullopt;
      value = std::move(*parsed);
    }
    members.push_back(json::Member{json::Str(key), std::move(value)});
  }
  return json::Value(wire::fold_members(std::move(members)));
}

}  // namespace

std::string build_block(const json::Object& package) {
  std::string out;
  append_block(package, out);
  return out;
}

std::optional<std::string> encode(std::string_view text) {
  const std::size_t start = text.find("[[package]]\n");
  if (start == std::string_view::npos) return std::nullopt;
  const bool final_newline = text.back() == '\n';
  std::string_view body = text.substr(start);
  while (!body.empty() && body.back() == '\n') body.remove_suffix(1);

  json::Array packages;
  for (std::size_t pos = 0;;) {
    const std::size_t gap = body.find("\n\n", pos);
    const std::string_view block = body.substr(pos, gap == std::string_view::npos ? gap : gap - pos);
    std::optional<json::Value> package = read_block(block);
    if (!package) return std::nullopt;
    packages.push_back(std::move(*package));
    if (gap == std::string_view::npos) break;
    pos = gap + 2;
  }
  if (packages.size() < 3) return std::nullopt;

  std::optional<Encoded> encoded = Nested().try_encode_checked(json::Value(std::move(packages)), ByteCounter());
  if (!encoded) return std::nullopt;

  std::string out;
  out.reserve(32 + start + encoded->wire.size());
  out += magic;
  out += final_newline ? " 1 " : " 0 ";
  wire::append_decimal(start, out);
  out += '\n';
  out += text.substr(0, start);
  out += encoded->wire;

  const std::optional<std::string> back = decode(out);
  if (!back || *back != text) return std::nullopt;
  return out;
}

std::optional<std::string> decode(std::string_view wire) {
  const std::size_t header_end = wire.find('\n');
  if (header_end == std::string_view::npos) return std::nullopt;
  wire::Splitter pieces(wire.substr(0, header_end), ' ');
  if (*pieces.next() != magic) return std::nullopt;
  const std::optional<std::string_view> flag = pieces.next();
  const std::optional<std::string_view> length = pieces.next();
  if (!flag || !length) return std::nullopt;
  const std::optional<std::uint64_t> p = wire::parse_unsigned(*length);
  // Compared with what is left, never added to an offset: a length near
  // 2^64 must not wrap around into a small one.
  const std::string_view rest = wire.substr(header_end + 1);
  if (!p || *p > rest.size()) return std::nullopt;
  if (*p < rest.size() && (static_cast<unsigned char>(rest[*p]) & 0xC0) == 0x80) return std::nullopt;
  const std::string_view prefix = rest.substr(0, *p);

  // The table, and the text drawn from it, are charged to this wire's one
  // budget. Each block is charged once drawn: drawing a value writes at
  // most a few bytes for each byte its decoding was already charged.
  codecs::DecodeBudget budget(wire.size());
  if (!budget.take(prefix.size())) return std::nullopt;
  const std::optional<json::Value> table = nested::detail::decode(rest.substr(*p), budget, json::max_depth);
  if (!table || !table->is_array()) return std::nullopt;
  std::string out(prefix);
  bool first = true;
  for (const json::Value& package : table->array_items()) {
    if (!package.is_object()) return std::nullopt;
    const std::size_t before = out.size();
    if (!first) out += "\n\n";
    append_block(package.members(), out);
    if (!budget.take(out.size() - before)) return std::nullopt;
    first = false;
  }
  if (*flag == "1") out += '\n';
  return out;
}

}  // namespace hv::lock
