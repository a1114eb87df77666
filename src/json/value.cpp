/*
 * Holds the out-of-line parts of the value types: heap storage for long strings and keys, object
 * insert and erase, deep copy, and deep equality. Equality recurses through arrays in order and
 * through objects in a member-order-free way, choosing its strategy by how many members are out of
 * order.
 */
#include "json/value.h"

#include <algorithm>
#include <cstring>

namespace hv::json {

// Texts up to kInline bytes live inline with a trailing NUL; a longer one gets an n + 1 byte
// block, and release() frees that same size.
void Str::assign(const char* s, std::size_t n) {
  if (n <= kInline) {
    if (n) std::memcpy(rep_.small.buf, s, n);
    rep_.small.buf[n] = '\0';
    set_small_len(static_cast<std::uint8_t>(n));
    return;
  }
  char* p = static_cast<char*>(detail::cached_alloc(n + 1));
  std::memcpy(p, s, n);
  p[n] = '\0';
  rep_.large.ptr = p;
  rep_.large.len = n;
  rep_.large.tag = kLargeTag;
}

void Key::assign(const char* s, std::size_t n) {
  if (n <= kInline) {
    assign_small(s, n);
    return;
  }
  char* p = static_cast<char*>(detail::cached_alloc(n + 1));
  std::memcpy(p, s, n);
  p[n] = '\0';
  rep_.large.ptr = p;
  // The seven length bytes are stored lowest first, so n = 300 stores 44 and 1 in the first two,
  // and large_len() reads them back.
  for (std::size_t i = 0; i < 7; ++i) rep_.large.len[i] = static_cast<std::uint8_t>(n >> (8 * i));
  rep_.large.tag = kLargeTag;
}

// An existing key keeps its position and only has its value replaced.
Value& Object::insert(std::string_view key, Value value) {
  if (Value* v = find(key)) {
    *v = std::move(value);
    return *v;
  }
  return append_unique(Key(key), std::move(value));
}

bool Object::erase(std::string_view key) {
  for (auto it = members_.begin(); it != members_.end(); ++it) {
    if (it->key.view() == key) {
      members_.erase(it);
      return true;
    }
  }
  return false;
}

// kind_ is set only after construction succeeds, so if a copy throws, this value stays null and
// destroy() has nothing to free.
void Value::copy_from(const Value& o) {
  switch (o.kind_) {
    case Kind::number:
    case Kind::string:
      new (&str_) Str(o.str_);
      break;
    case Kind::array:
      new (&arr_) Array(o.arr_);
      break;
    case Kind::object:
      new (&obj_) Object(o.obj_);
      break;
    case Kind::boolean:
      bool_ = o.bool_;
      break;
    case Kind::null:
      break;
  }
  kind_ = o.kind_;
}

namespace {

bool objects_equal(const Object& a, const Object& b) noexcept {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  // Same order is the common case (a decoded value against its source).
  std::size_t i = 0;
  for (; i < n; ++i) {
    if (a[i].key != b[i].key) break;
    if (!(a[i].value == b[i].value)) return false;
  }
  if (i == n) return true;
  // Keys are unique and the sizes match, so finding each remaining key of a among b's remaining
  // members proves both have the same key set; ten left costs at most 100 key comparisons.
  if (n - i <= 16) {
    for (std::size_t j = i; j < n; ++j) {
      const Value* other = nullptr;
      for (std::size_t k = i; k < n; ++k) {
        if (b[k].key == a[j].key) {
          other = &b[k].value;
          break;
        }
      }
      if (!other || !(a[j].value == *other)) return false;
    }
    return true;
  }
  // Wide objects: compare in key order.
  auto sorted = [i, n](const Object& o) {
    std::vector<const Member*> v;
    v.reserve(n - i);
    for (std::size_t k = i; k < n; ++k) v.push_back(&o[k]);
    std::sort(v.begin(), v.end(),
              [](const Member* x, const Member* y) { return x->key.view() < y->key.view(); });
    return v;
  };
  const auto sa = sorted(a);
  const auto sb = sorted(b);
  for (std::size_t k = 0; k < sa.size(); ++k) {
    if (sa[k]->key != sb[k]->key || !(sa[k]->value == sb[k]->value)) return false;
  }
  return true;
}

}  // namespace

// Numbers compare by exact text, so 1 and 1.0 are unequal.
bool operator==(const Value& a, const Value& b) noexcept {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Kind::null:
      return true;
    case Kind::boolean:
      return a.bool_ == b.bool_;
    case Kind::number:
    case Kind::string:
      return a.str_ == b.str_;
    case Kind::array: {
      if (a.arr_.size() != b.arr_.size()) return false;
      for (std::size_t i = 0; i < a.arr_.size(); ++i)
        if (!(a.arr_[i] == b.arr_[i])) return false;
      return true;
    }
    case Kind::object:
      return objects_equal(a.obj_, b.obj_);
  }
  return false;
}

}  // namespace hv::json
