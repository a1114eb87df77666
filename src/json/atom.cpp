#include "json/atom.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <numeric>

#include "json/out_buffer.h"
#include "json/parser_impl.h"
#include "json/writer.h"

namespace hv::atom {
namespace {

// Writes canonical JSON. Sorting keys dominates the cost on arrays of
// records, so each depth remembers the last object's key order and reuses
// its permutation when the next object has the same keys in the same order.
class CanonicalWriter {
 public:
  explicit CanonicalWriter(json::detail::OutBuffer& out) : out_(out) {}

  void write(const json::Value& v, std::size_t depth) {
    switch (v.kind()) {
      case json::Kind::null:
        out_.append("null", 4);
        return;
      case json::Kind::boolean:
        if (v.as_bool())
          out_.append("true", 4);
        else
          out_.append("false", 5);
        return;
      case json::Kind::number:
        out_.append(v.text());
        return;
      case json::Kind::string:
        json::detail::write_string(v.text(), out_, json::Escapes::canonical);
        return;
      case json::Kind::array: {
        out_.put('[');
        bool first = true;
        for (const json::Value& e : v.array_items()) {
          if (!first) out_.put(',');
          first = false;
          write(e, depth + 1);
        }
        out_.put(']');
        return;
      }
      case json::Kind::object:
        write_object(v.members(), depth);
        return;
    }
  }

 private:
  // The keys of the last object met at one depth are kept as a copy, not
  // as a pointer to it: write_canonical_releasing frees objects once they
  // are written.
  struct Level {
    bool has_last = false;
    std::string last_keys;  // the last object's keys, in its own order
    std::vector<std::size_t> last_key_end;
    std::vector<std::uint32_t> order;
    // The keys in that order, each written as a literal with its ':', one
    // after another; key k ends at key_end[k].
    std::string keys;
    std::vector<std::size_t> key_end;
  };

  void write_object(const json::Object& o, std::size_t depth) {
    if (levels_.size() <= depth) levels_.resize(depth + 1);
    // Values below write through deeper levels only, so this level's order
    // and keys stay put until the loop ends (deque elements never move on
    // growth).
    Level& level = levels_[depth];
    const std::vector<std::uint32_t>& order = sorted_order(o, level);
    out_.put('{');
    std::size_t at = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
      if (k != 0) out_.put(',');
      out_.append(level.keys.data() + at, level.key_end[k] - at);
      at = level.key_end[k];
      write(o[order[k]].value, depth + 1);
    }
    out_.put('}');
  }

  static bool same_keys(const Level& level, const json::Object& o) noexcept {
    if (!level.has_last || level.last_key_end.size() != o.size()) return false;
    std::size_t at = 0;
    for (std::size_t i = 0; i < o.size(); ++i) {
      const std::string_view k = o[i].key.view();
      if (level.last_key_end[i] - at != k.size() || std::memcmp(level.last_keys.data() + at, k.data(), k.size()) != 0)
        return false;
      at = level.last_key_end[i];
    }
    return true;
  }

  static const std::vector<std::uint32_t>& sorted_order(const json::Object& o, Level& level) {
    if (same_keys(level, o)) return level.order;
    level.order.resize(o.size());
    std::iota(level.order.begin(), level.order.end(), 0u);
    std::sort(level.order.begin(), level.order.end(),
              [&o](std::uint32_t a, std::uint32_t b) { return o[a].key.view() < o[b].key.view(); });
    level.has_last = true;
    level.last_keys.clear();
    level.last_key_end.clear();
    for (std::size_t i = 0; i < o.size(); ++i) {
      level.last_keys.append(o[i].key.view());
      level.last_key_end.push_back(level.last_keys.size());
    }
    // The keys are written once per order, not once per object.
    level.keys.clear();
    level.key_end.clear();
    for (const std::uint32_t i : level.order) {
      {
        json::detail::OutBuffer keys(level.keys);
        json::detail::write_string(o[i].key.view(), keys, json::Escapes::canonical);
        keys.put(':');
      }
      level.key_end.push_back(level.keys.size());
    }
    return level.order;
  }

  json::detail::OutBuffer& out_;
  std::deque<Level> levels_;
};

// Streams one value and watches the keys of every open object.
class DuplicateSink {
 public:
  explicit DuplicateSink(std::string_view input) : input_(input) {}

  bool found = false;

  void null() {}
  void boolean(bool) {}
  void number(std::string_view, bool) {}
  void string(std::string_view) {}
  void begin_array() {}
  void end_array() {}
  void begin_object() {
    const std::size_t start = keys_.size();
    frames_.push_back(start);
    if (indexes_.size() < frames_.size()) indexes_.resize(frames_.size());
    indexes_[frames_.size() - 1].clear();
  }
  void key(std::string_view k) {
    const std::size_t start = frames_.back();
    const std::size_t count = keys_.size() - start;
    keys_.push_back(stable(k));
    if (count < json::detail::kLinearKeyLimit) {
      for (std::size_t i = start; i < start + count; ++i)
        if (keys_[i] == k) found = true;
      return;
    }
    json::detail::KeyIndex& index = indexes_[frames_.size() - 1];
    auto key_at = [this, start](std::uint32_t i) { return keys_[start + i]; };
    if (!index.active())
      for (std::uint32_t i = 0; i < count; ++i) (void)index.find_or_insert(key_at(i), i, key_at);
    if (index.find_or_insert(k, static_cast<std::uint32_t>(count), key_at) >= 0) found = true;
  }
  void end_object() {
    keys_.resize(frames_.back());
    frames_.pop_back();
  }

 private:
  // Keys without escapes view the input and stay valid; decoded keys live in
  // the parser's scratch buffer and are copied here.
  std::string_view stable(std::string_view k) {
    const std::less<const char*> before;
    if (!before(k.data(), input_.data()) && !before(input_.data() + input_.size(), k.data() + k.size())) return k;
    decoded_.emplace_back(k);
    return decoded_.back();
  }

  std::string_view input_;
  std::vector<std::size_t> frames_;
  std::vector<std::string_view> keys_;
  std::vector<json::detail::KeyIndex> indexes_;
  std::deque<std::string> decoded_;
};

}  // namespace

void write_canonical(const json::Value& v, std::string& out) {
  json::detail::OutBuffer buf(out);
  CanonicalWriter w(buf);
  w.write(v, 0);
}

void write_canonical(const json::Value& v, huge_pages::String& out) {
  json::detail::OutBuffer buf(out);
  CanonicalWriter w(buf);
  w.write(v, 0);
}

void write_canonical(const json::Value& v, void (*sink)(void* context, std::string_view piece), void* context) {
  json::detail::OutBuffer buf(sink, context);
  CanonicalWriter w(buf);
  w.write(v, 0);
}

namespace {

template <class S>
void write_releasing(json::Value& v, S& out) {
  if (v.is_array()) {
    json::detail::OutBuffer buf(out);
    CanonicalWriter w(buf);
    json::Array& items = v.array_items();
    buf.put('[');
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i != 0) buf.put(',');
      w.write(items[i], 1);
      items[i] = json::Value();
    }
    buf.put(']');
  } else if (v.is_object() && v.members().size() > 1) {
    // Each member as `"key":value`, one after another in parse order; member
    // i ends at end[i].
    json::Object& o = v.members();
    S pieces;
    // Room for what `out` has room for: growing by doubling would copy
    // the pieces while the tree is still largely alive.
    pieces.reserve(out.capacity() - out.size());
    std::vector<std::size_t> end(o.size());
    // The keys are copied out and freed with their values: a long key's
    // block lies among its value's blocks and would keep their memory.
    std::string keys;
    std::vector<std::size_t> key_end(o.size());
    {
      json::detail::OutBuffer buf(pieces);
      CanonicalWriter w(buf);
      for (std::size_t i = 0; i < o.size(); ++i) {
        json::detail::write_string(o[i].key.view(), buf, json::Escapes::canonical);
        buf.put(':');
        w.write(o[i].value, 1);
        keys.append(o[i].key.view());
        key_end[i] = keys.size();
        o[i] = json::Member();
        buf.flush();
        end[i] = pieces.size();
      }
    }
    const auto key = [&keys, &key_end](std::uint32_t i) {
      const std::size_t begin = i == 0 ? 0 : key_end[i - 1];
      return std::string_view(keys).substr(begin, key_end[i] - begin);
    };
    std::vector<std::uint32_t> order(o.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&key](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
    out.reserve(out.size() + pieces.size() + o.size() + 1);
    out.push_back('{');
    for (std::size_t k = 0; k < order.size(); ++k) {
      if (k != 0) out.push_back(',');
      const std::uint32_t i = order[k];
      const std::size_t begin = i == 0 ? 0 : end[i - 1];
      out.append(pieces, begin, end[i] - begin);
    }
    out.push_back('}');
  } else {
    write_canonical(v, out);
  }
  v = json::Value();
}

}  // namespace

void write_canonical_releasing(json::Value& v, std::string& out) { write_releasing(v, out); }
void write_canonical_releasing(json::Value& v, huge_pages::String& out) { write_releasing(v, out); }

std::string canonicalize(const json::Value& v) {
  std::string out;
  write_canonical(v, out);
  return out;
}

void write_json_string(std::string_view text, std::string& out) {
  json::write_string(text, out, json::Escapes::canonical);
}

void walk(const json::Value& v, std::vector<Atom>& list) {
  for_each(v, [&list](const Atom& a) { list.push_back(a); });
}

std::size_t count(const json::Value& v) noexcept {
  std::size_t n = 0;
  for_each(v, [&n](const Atom&) { ++n; });
  return n;
}

bool has_duplicate_keys(std::string_view text) {
  DuplicateSink sink(text);
  json::detail::Parser<DuplicateSink> parser(text, sink);
  if (!parser.parse_one()) return false;
  return sink.found;
}

}  // namespace hv::atom
