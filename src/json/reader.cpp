#include "json/reader.h"

#include <new>
#include <type_traits>
#include <vector>

#include "json/parser_impl.h"

namespace hv::json {
namespace {

// Builds the tree. Children collect on two shared stacks and move into an
// exactly sized container when it closes, so each container is allocated once.
// A long array (one at a time) whose values the parser has counted ahead
// collects them in a container of that size instead: its values are not
// moved through the growing stack and then again.
class BuildSink {
 public:
  void null() { emit(Value()); }
  void boolean(bool b) { emit(Value::boolean(b)); }
  void number(std::string_view text, bool integer) {
    // An integer that fits 64 bits is re-written as plain decimal; for text
    // the grammar accepts, only -0 changes.
    if (integer && text.size() == 2 && text[0] == '-' && text[1] == '0') {
      text = "0";
      sorted_ = false;
    }
    emit(Value::NumberText{text});
  }
  void string(std::string_view s) { emit(Value::StringText{s}); }
  void long_string(Str&& s) { emit(Value::string(std::move(s))); }

  void begin_array() { frames_.push_back(Frame{false, false, values_.size(), 0}); }
  void end_array() {
    const Frame f = frames_.back();
    frames_.pop_back();
    if (f.direct) {
      Array a = std::move(direct_);
      direct_ = Array();
      direct_open_ = false;
      // The count is exact for an array that parsed to its closing bracket:
      // the container is full.
      emit(std::move(a));
      return;
    }
    Array a(std::make_move_iterator(values_.begin() + static_cast<std::ptrdiff_t>(f.start)),
            std::make_move_iterator(values_.end()));
    values_.resize(f.start);
    emit(std::move(a));
  }

  // Whether the innermost open array can take a count of its values.
  bool takes_count() const noexcept { return !direct_open_; }
  // Moves the innermost open array's values so far into a container sized
  // for them and the `n` the parser counted ahead.
  void values_left(std::size_t n) {
    Frame& f = frames_.back();
    const std::size_t so_far = values_.size() - f.start;
    direct_.reserve(so_far + n);
    direct_.assign(std::make_move_iterator(values_.begin() + static_cast<std::ptrdiff_t>(f.start)),
                   std::make_move_iterator(values_.end()));
    values_.resize(f.start);
    f.direct = true;
    direct_open_ = true;
  }

  void begin_object() {
    frames_.push_back(Frame{true, false, members_.size(), 0});
    const std::size_t depth = frames_.size();
    if (indexes_.size() < depth) indexes_.resize(depth);
    indexes_[depth - 1].clear();
  }
  void key(std::string_view k) {
    Frame& f = frames_.back();
    const std::size_t count = members_.size() - f.start;
    // Canonical JSON writes keys in ascending order of their bytes.
    if (count != 0 && !(members_.back().key.view() < k)) sorted_ = false;
    detail::KeyIndex& index = indexes_[frames_.size() - 1];
    auto key_at = [this, &f](std::uint32_t i) { return members_[f.start + i].key.view(); };
    if (count < detail::kLinearKeyLimit) {
      for (std::size_t i = f.start; i < members_.size(); ++i) {
        if (members_[i].key.view() == k) {
          f.pending = i;
          repeated_key_ = true;
          return;
        }
      }
    } else {
      if (!index.active()) {
        for (std::uint32_t i = 0; i < count; ++i) (void)index.find_or_insert(key_at(i), i, key_at);
      }
      const std::int64_t found = index.find_or_insert(k, static_cast<std::uint32_t>(count), key_at);
      if (found >= 0) {
        f.pending = f.start + static_cast<std::size_t>(found);
        repeated_key_ = true;
        return;
      }
    }
    members_.push_back(Member{Key(k), Value()});
    f.pending = members_.size() - 1;
  }
  void end_object() {
    const Frame f = frames_.back();
    frames_.pop_back();
    MemberList m(std::make_move_iterator(members_.begin() + static_cast<std::ptrdiff_t>(f.start)),
                          std::make_move_iterator(members_.end()));
    members_.resize(f.start);
    emit(Object(std::move(m)));
  }

  Value take_root() { return std::move(root_); }
  bool repeated_key() const noexcept { return repeated_key_; }
  // Whether every object's keys came in ascending order and no number
  // changed its text: what canonical JSON asks of the tree.
  bool sorted() const noexcept { return sorted_; }

 private:
  struct Frame {
    bool object;
    bool direct;  // an array whose values go to direct_
    std::size_t start;
    std::size_t pending;  // member slot that receives the next value
  };

  // Builds the value from `a` where it belongs: in the open array's stack
  // or buffer, or in a new member's slot, in place; the root and a repeated
  // key's slot take it by a move, out of the hot path.
  template <class A>
  [[gnu::always_inline]] void emit(A&& a) {
    if (frames_.empty()) return replace(root_, Value(std::forward<A>(a)));
    const Frame& f = frames_.back();
    if (!f.object) {
      if (f.direct)
        direct_.emplace_back(std::forward<A>(a));
      else
        values_.emplace_back(std::forward<A>(a));
      return;
    }
    Value& slot = members_[f.pending].value;
    if constexpr (std::is_nothrow_constructible_v<Value, A&&>) {
      // A new member's slot holds a null, which owns nothing: the value is
      // built over it.
      if (slot.is_null()) {
        new (&slot) Value(std::forward<A>(a));
        return;
      }
    }
    replace(slot, Value(std::forward<A>(a)));
  }
  [[gnu::noinline]] static void replace(Value& slot, Value&& v) noexcept { slot = std::move(v); }

  std::vector<Frame> frames_;
  std::vector<Value> values_;
  std::vector<Member> members_;
  Array direct_;  // the values of the array counted ahead, while it is open
  bool direct_open_ = false;
  std::vector<detail::KeyIndex> indexes_;
  Value root_;
  bool repeated_key_ = false;
  bool sorted_ = true;
};

struct NullSink {
  void null() {}
  void boolean(bool) {}
  void number(std::string_view, bool) {}
  void string(std::string_view) {}
  void key(std::string_view) {}
  void begin_array() {}
  void end_array() {}
  void begin_object() {}
  void end_object() {}
};

}  // namespace

std::optional<Value> parse(std::string_view text) {
  bool repeated_key = false;
  return parse(text, repeated_key);
}

std::optional<Value> parse(std::string_view text, bool& repeated_key) {
  bool canonical = false;
  return parse(text, repeated_key, canonical);
}

std::optional<Value> parse(std::string_view text, bool& repeated_key, bool& canonical) {
  BuildSink sink;
  detail::Parser<BuildSink> parser(text, sink);
  if (!parser.parse_one() || !parser.at_end()) return std::nullopt;
  repeated_key = sink.repeated_key();
  canonical = sink.sorted() && parser.canonical_so_far();
  return sink.take_root();
}

bool is_json(std::string_view text) {
  NullSink sink;
  detail::Parser<NullSink> parser(text, sink);
  return parser.parse_one() && parser.at_end();
}

}  // namespace hv::json
