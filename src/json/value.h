// The one JSON value type of the library: six kinds, objects that keep their
// insertion order, numbers that keep their exact source text. The reader,
// the writers, the codecs and the engine all work on it.
//
// Layout is chosen for parsing speed and size: a Value is 32 bytes, strings
// and number texts of up to 22 bytes live inline, a member is 48 bytes with
// keys of up to 14 bytes inline, and an array or object is one exactly sized
// buffer, so a typical record costs one allocation.
//
// A Value owns all it holds; views it hands out (texts, keys, members) live
// until it changes or dies. As with a standard container, any number of threads
// may read one value at once; a thread that changes it must have it alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/block_cache.h"
#include "platform/check.h"

namespace hv::json {

namespace detail {
// Copies n <= 24 bytes with at most two fixed-size moves each way (which may
// overlap) instead of a call: parsed texts are mostly a few bytes long.
[[gnu::always_inline]] inline void copy_short(char* to, const char* from, std::size_t n) noexcept {
  if (n >= 8) {
    if (n >= 16) {
      std::memcpy(to, from, 16);
      std::memcpy(to + n - 8, from + n - 8, 8);
    } else {
      std::memcpy(to, from, 8);
      std::memcpy(to + n - 8, from + n - 8, 8);
    }
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n != 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}
}  // namespace detail

// Byte string with inline storage for short texts. Holds any bytes (NUL too).
class Str {
 public:
  static constexpr std::size_t kInline = 22;

  Str() noexcept { set_small_len(0); }
  [[gnu::always_inline]] explicit Str(std::string_view s) {
    if (s.size() <= kInline) {
      detail::copy_short(rep_.small.buf, s.data(), s.size());
      rep_.small.buf[s.size()] = '\0';
      set_small_len(static_cast<std::uint8_t>(s.size()));
    } else {
      assign(s.data(), s.size());
    }
  }
  Str(const Str& o) { assign(o.data(), o.size()); }
  Str(Str&& o) noexcept : rep_(o.rep_) { o.set_small_len(0); }
  Str& operator=(const Str& o) {
    if (this != &o) {
      Str tmp(o);
      swap(tmp);
    }
    return *this;
  }
  Str& operator=(Str&& o) noexcept {
    if (this != &o) {
      release();
      rep_ = o.rep_;
      o.set_small_len(0);
    }
    return *this;
  }
  ~Str() { release(); }

  // Takes over p, a block of n + 1 bytes holding the text and a NUL, from
  // detail::cached_alloc. Requires: n + 1 > detail::kLargeBlock.
  static Str adopt_large(char* p, std::size_t n) noexcept {
    Str s;
    s.rep_.large.ptr = p;
    s.rep_.large.len = n;
    s.rep_.large.tag = kLargeTag;
    return s;
  }

  void swap(Str& o) noexcept { std::swap(rep_, o.rep_); }

  const char* data() const noexcept { return is_large() ? rep_.large.ptr : rep_.small.buf; }
  std::size_t size() const noexcept { return is_large() ? rep_.large.len : rep_.small.len; }
  bool empty() const noexcept { return size() == 0; }
  std::string_view view() const noexcept { return {data(), size()}; }
  operator std::string_view() const noexcept { return view(); }
  std::string str() const { return std::string(view()); }

  friend bool operator==(const Str& a, const Str& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const Str& a, std::string_view b) noexcept { return a.view() == b; }

 private:
  static constexpr std::uint8_t kLargeTag = 0xFF;
  struct Small {
    char buf[23];
    std::uint8_t len;  // kLargeTag marks the large form
  };
  struct Large {
    char* ptr;
    std::size_t len;
    char pad[7];
    std::uint8_t tag;
  };
  union Rep {
    Small small;
    Large large;
  };
  static_assert(sizeof(Small) == 24 && sizeof(Large) == 24);

  // The last byte is Small::len or Large::tag, whichever form is active; it
  // is read as a byte of the object, not through a union member that may
  // not be the active one.
  static constexpr std::size_t kTagAt = 23;
  static_assert(offsetof(Small, len) == kTagAt && offsetof(Large, tag) == kTagAt);
  bool is_large() const noexcept {
    std::uint8_t tag;
    std::memcpy(&tag, reinterpret_cast<const unsigned char*>(&rep_) + kTagAt, 1);
    return tag == kLargeTag;
  }
  void set_small_len(std::uint8_t n) noexcept { rep_.small.len = n; }
  void assign(const char* s, std::size_t n);
  void release() noexcept {
    if (is_large()) detail::cached_free(rep_.large.ptr, rep_.large.len + 1);
  }

  Rep rep_;
};

// Object key: a byte string like Str in 16 bytes, since keys are mostly
// short: up to 14 bytes live inline, longer ones in a block of their own.
// Holds any bytes (NUL too); data() is followed by a NUL.
class Key {
 public:
  static constexpr std::size_t kInline = 14;

  Key() noexcept { assign_small(nullptr, 0); }
  explicit Key(std::string_view s) {
    if (s.size() <= kInline)
      assign_small(s.data(), s.size());
    else
      assign(s.data(), s.size());
  }
  // Builders hand keys over as Str: their bytes are copied.
  Key(const Str& s) { assign(s.data(), s.size()); }  // NOLINT(google-explicit-constructor)
  Key(const Key& o) { assign(o.data(), o.size()); }
  Key(Key&& o) noexcept : rep_(o.rep_) { o.assign_small(nullptr, 0); }
  Key& operator=(const Key& o) {
    if (this != &o) {
      Key tmp(o);
      swap(tmp);
    }
    return *this;
  }
  Key& operator=(Key&& o) noexcept {
    if (this != &o) {
      release();
      rep_ = o.rep_;
      o.assign_small(nullptr, 0);
    }
    return *this;
  }
  ~Key() { release(); }

  void swap(Key& o) noexcept { std::swap(rep_, o.rep_); }

  const char* data() const noexcept { return is_large() ? rep_.large.ptr : rep_.small.buf; }
  std::size_t size() const noexcept { return is_large() ? large_len() : rep_.small.len; }
  bool empty() const noexcept { return size() == 0; }
  std::string_view view() const noexcept { return {data(), size()}; }
  operator std::string_view() const noexcept { return view(); }
  std::string str() const { return std::string(view()); }

  friend bool operator==(const Key& a, const Key& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const Key& a, std::string_view b) noexcept { return a.view() == b; }

 private:
  static constexpr std::uint8_t kLargeTag = 0xFF;
  struct Small {
    char buf[15];
    std::uint8_t len;  // kLargeTag marks the large form
  };
  // The length takes the seven bytes before the tag, lowest byte first.
  struct Large {
    char* ptr;
    std::uint8_t len[7];
    std::uint8_t tag;
  };
  union Rep {
    Small small;
    Large large;
  };
  static_assert(sizeof(Small) == 16 && sizeof(Large) == 16);

  // The last byte is Small::len or Large::tag, whichever form is active; it
  // is read as a byte of the object, as Str reads its own.
  static constexpr std::size_t kTagAt = 15;
  static_assert(offsetof(Small, len) == kTagAt && offsetof(Large, tag) == kTagAt);
  bool is_large() const noexcept {
    std::uint8_t tag;
    std::memcpy(&tag, reinterpret_cast<const unsigned char*>(&rep_) + kTagAt, 1);
    return tag == kLargeTag;
  }
  std::size_t large_len() const noexcept {
    std::size_t n = 0;
    for (int i = 6; i >= 0; --i) n = (n << 8) | rep_.large.len[i];
    return n;
  }
  void assign_small(const char* s, std::size_t n) noexcept {
    detail::copy_short(rep_.small.buf, s, n);
    rep_.small.buf[n] = '\0';
    rep_.small.len = static_cast<std::uint8_t>(n);
  }
  void assign(const char* s, std::size_t n);
  void release() noexcept {
    if (is_large()) detail::cached_free(rep_.large.ptr, large_len() + 1);
  }

  Rep rep_;
};

enum class Kind : std::uint8_t { null, boolean, number, string, array, object };

class Value;
struct Member;

// Array of values: a vector whose buffer comes from the block cache.
using Array = std::vector<Value, detail::CachedAllocator<Value>>;
using MemberList = std::vector<Member, detail::CachedAllocator<Member>>;

// Object: members in insertion order with unique keys. Inserting a key that is
// already present replaces its value and keeps its position.
class Object {
 public:
  using iterator = MemberList::iterator;
  using const_iterator = MemberList::const_iterator;

  Object() noexcept;
  Object(const Object&);
  Object(Object&&) noexcept;
  Object& operator=(const Object&);
  Object& operator=(Object&&) noexcept;
  ~Object();
  // Takes members whose keys the caller guarantees to be unique.
  explicit Object(MemberList&& unique_members) noexcept;

  std::size_t size() const noexcept;
  bool empty() const noexcept;
  void reserve(std::size_t n);
  iterator begin() noexcept;
  iterator end() noexcept;
  const_iterator begin() const noexcept;
  const_iterator end() const noexcept;
  const Member& operator[](std::size_t i) const;
  Member& operator[](std::size_t i);

  // Returns the value under key, or null when the key is absent.
  const Value* find(std::string_view key) const noexcept;
  Value* find(std::string_view key) noexcept;
  bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }

  // Inserts or replaces; returns the stored value.
  Value& insert(std::string_view key, Value value);
  // Appends a member. Requires: key is not present (builders that know their
  // keys are distinct skip the lookup).
  Value& append_unique(Key key, Value value);
  // Removes the member under key; returns whether it was there.
  bool erase(std::string_view key);

  const MemberList& members() const noexcept { return members_; }

 private:
  MemberList members_;
};

class Value {
 public:
  Value() noexcept : kind_(Kind::null) {}
  Value(const Value& o);
  Value(Value&& o) noexcept;
  Value& operator=(const Value& o);
  Value& operator=(Value&& o) noexcept;
  ~Value() { destroy(); }

  Value(Array&& a) noexcept : kind_(Kind::array) { new (&arr_) Array(std::move(a)); }
  Value(const Array& a) : kind_(Kind::array) { new (&arr_) Array(a); }
  Value(Object&& o) noexcept : kind_(Kind::object) { new (&obj_) Object(std::move(o)); }
  Value(const Object& o) : kind_(Kind::object) { new (&obj_) Object(o); }

  // A string's or a number's text as a constructor argument, so that a
  // container can build the value in place (emplace_back).
  struct StringText {
    std::string_view text;
  };
  struct NumberText {
    std::string_view text;
  };
  explicit Value(StringText s) : kind_(Kind::string) { new (&str_) Str(s.text); }
  // Requires: text is a number token of the JSON grammar.
  explicit Value(NumberText n) : kind_(Kind::number) { new (&str_) Str(n.text); }

  static Value null() noexcept { return Value(); }
  static Value boolean(bool b) noexcept {
    Value v;
    v.kind_ = Kind::boolean;
    v.bool_ = b;
    return v;
  }
  // Requires: text is a number token of the JSON grammar.
  static Value number(std::string_view text) { return Value(Kind::number, text); }
  static Value string(std::string_view text) { return Value(Kind::string, text); }
  static Value string(Str text) noexcept { return Value(Kind::string, std::move(text)); }
  static Value number(Str text) noexcept { return Value(Kind::number, std::move(text)); }
  static Value array() noexcept { return Value(Array{}); }
  static Value object() noexcept { return Value(Object{}); }

  Kind kind() const noexcept { return kind_; }
  bool is_null() const noexcept { return kind_ == Kind::null; }
  bool is_bool() const noexcept { return kind_ == Kind::boolean; }
  bool is_number() const noexcept { return kind_ == Kind::number; }
  bool is_string() const noexcept { return kind_ == Kind::string; }
  bool is_array() const noexcept { return kind_ == Kind::array; }
  bool is_object() const noexcept { return kind_ == Kind::object; }
  bool is_scalar() const noexcept { return kind_ != Kind::array && kind_ != Kind::object; }

  bool as_bool() const noexcept {
    HV_DCHECK(is_bool());
    return bool_;
  }
  // The number's exact text, or the string's decoded bytes.
  std::string_view text() const noexcept {
    HV_DCHECK(is_number() || is_string());
    return str_.view();
  }
  const Str& text_str() const noexcept {
    HV_DCHECK(is_number() || is_string());
    return str_;
  }
  const Array& array_items() const noexcept {
    HV_DCHECK(is_array());
    return arr_;
  }
  Array& array_items() noexcept {
    HV_DCHECK(is_array());
    return arr_;
  }
  const Object& members() const noexcept {
    HV_DCHECK(is_object());
    return obj_;
  }
  Object& members() noexcept {
    HV_DCHECK(is_object());
    return obj_;
  }

  // Member lookup on an object; null for an absent key or a value that is not
  // an object.
  const Value* find(std::string_view key) const noexcept {
    return is_object() ? obj_.find(key) : nullptr;
  }
  Value* find(std::string_view key) noexcept { return is_object() ? obj_.find(key) : nullptr; }

  // Deep equality: numbers by exact text, objects regardless of member order.
  friend bool operator==(const Value& a, const Value& b) noexcept;

 private:
  Value(Kind k, std::string_view text) : kind_(k) { new (&str_) Str(text); }
  Value(Kind k, Str text) noexcept : kind_(k) { new (&str_) Str(std::move(text)); }
  void destroy() noexcept;
  void move_from(Value&& o) noexcept;
  void copy_from(const Value& o);

  union {
    Str str_;
    Array arr_;
    Object obj_;
    bool bool_;
  };
  Kind kind_;
};

struct Member {
  Key key;
  Value value;
};

static_assert(sizeof(Value) == 32 && sizeof(Member) == 48);

// ---- inline definitions that need Member complete ----

inline Object::Object() noexcept = default;
inline Object::Object(const Object&) = default;
inline Object::Object(Object&&) noexcept = default;
inline Object& Object::operator=(const Object&) = default;
inline Object& Object::operator=(Object&&) noexcept = default;
inline Object::~Object() = default;
inline Object::Object(MemberList&& unique_members) noexcept
    : members_(std::move(unique_members)) {}
inline std::size_t Object::size() const noexcept { return members_.size(); }
inline bool Object::empty() const noexcept { return members_.empty(); }
inline void Object::reserve(std::size_t n) { members_.reserve(n); }
inline Object::iterator Object::begin() noexcept { return members_.begin(); }
inline Object::iterator Object::end() noexcept { return members_.end(); }
inline Object::const_iterator Object::begin() const noexcept { return members_.begin(); }
inline Object::const_iterator Object::end() const noexcept { return members_.end(); }
inline const Member& Object::operator[](std::size_t i) const { return members_[i]; }
inline Member& Object::operator[](std::size_t i) { return members_[i]; }
inline const Value* Object::find(std::string_view key) const noexcept {
  for (const Member& m : members_)
    if (m.key.view() == key) return &m.value;
  return nullptr;
}
inline Value* Object::find(std::string_view key) noexcept {
  for (Member& m : members_)
    if (m.key.view() == key) return &m.value;
  return nullptr;
}
inline Value& Object::append_unique(Key key, Value value) {
  members_.push_back(Member{std::move(key), std::move(value)});
  return members_.back().value;
}

inline Value::Value(const Value& o) : kind_(Kind::null) { copy_from(o); }
inline Value::Value(Value&& o) noexcept : kind_(Kind::null) { move_from(std::move(o)); }
inline Value& Value::operator=(const Value& o) {
  if (this != &o) {
    Value tmp(o);
    destroy();
    move_from(std::move(tmp));
  }
  return *this;
}
inline Value& Value::operator=(Value&& o) noexcept {
  if (this != &o) {
    destroy();
    move_from(std::move(o));
  }
  return *this;
}
inline void Value::destroy() noexcept {
  switch (kind_) {
    case Kind::number:
    case Kind::string:
      str_.~Str();
      break;
    case Kind::array:
      arr_.~Array();
      break;
    case Kind::object:
      obj_.~Object();
      break;
    default:
      break;
  }
  kind_ = Kind::null;
}
inline void Value::move_from(Value&& o) noexcept {
  kind_ = o.kind_;
  switch (kind_) {
    case Kind::number:
    case Kind::string:
      new (&str_) Str(std::move(o.str_));
      break;
    case Kind::array:
      new (&arr_) Array(std::move(o.arr_));
      break;
    case Kind::object:
      new (&obj_) Object(std::move(o.obj_));
      break;
    case Kind::boolean:
      bool_ = o.bool_;
      break;
    case Kind::null:
      break;
  }
  o.destroy();
}

}  // namespace hv::json
