// Canonical JSON and atoms: the text that certificates, marker ids and
// admission compare, the list of keys and scalars that the multiset hash
// consumes, and the repeated-key test that keeps a block verbatim.
//
// Returned strings are the caller's; an Atom's text views its value. Free
// functions without state: safe from any thread at once while no thread
// changes the value they read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "platform/huge_pages.h"

namespace hv {

// One key or scalar of a JSON value. `text` views the value it came from (or
// a static literal for booleans and null) and lives as long as that value.
struct Atom {
  enum Kind : std::uint8_t { key = 0, number = 1, string = 2, boolean = 3, null = 4 };
  std::string_view text;
  std::uint8_t kind;
};

namespace atom {

// Appends the canonical JSON of v: compact, object keys sorted by their
// bytes, numbers as stored, canonical string escapes.
void write_canonical(const json::Value& v, std::string& out);
void write_canonical(const json::Value& v, huge_pages::String& out);

// Hands the canonical JSON of v to sink in pieces, in order, never holding
// more than a few kilobytes of it: for hashing a text too large to keep.
void write_canonical(const json::Value& v, void (*sink)(void* context, std::string_view piece), void* context);

// Appends the canonical JSON of v, as write_canonical does, and leaves v
// null. The elements of an array, or the members of an object, are freed as
// soon as they are written, in the order they were parsed (which is the
// order their memory was taken in), so the memory of a large parsed tree
// goes back while its canonical JSON grows. An object's members are written
// in that order and then copied out in key order, which holds its canonical
// JSON twice for a moment.
void write_canonical_releasing(json::Value& v, std::string& out);
void write_canonical_releasing(json::Value& v, huge_pages::String& out);

// Returns the canonical JSON of v.
[[nodiscard]] std::string canonicalize(const json::Value& v);

// Appends the canonical string literal of text (with its quotes).
void write_json_string(std::string_view text, std::string& out);

// Calls f(Atom) for each atom of v in walk order: an object's key before its
// value, array elements in order; arrays and objects themselves yield none.
template <class F>
void for_each(const json::Value& v, F&& f) {
  switch (v.kind()) {
    case json::Kind::null:
      f(Atom{"null", Atom::null});
      return;
    case json::Kind::boolean:
      f(Atom{v.as_bool() ? std::string_view("true") : std::string_view("false"), Atom::boolean});
      return;
    case json::Kind::number:
      f(Atom{v.text(), Atom::number});
      return;
    case json::Kind::string:
      f(Atom{v.text(), Atom::string});
      return;
    case json::Kind::array:
      for (const json::Value& e : v.array_items()) for_each(e, f);
      return;
    case json::Kind::object:
      for (const json::Member& m : v.members()) {
        f(Atom{m.key.view(), Atom::key});
        for_each(m.value, f);
      }
      return;
  }
}

// Appends the atoms of v to list, in walk order.
void walk(const json::Value& v, std::vector<Atom>& list);

// Returns the number of atoms of v.
[[nodiscard]] std::size_t count(const json::Value& v) noexcept;

// Returns true when the first JSON value of text holds an object in which a
// key repeats. Streams over the text without building a value; any syntax
// error or excess nesting in that value gives false. Text after the first
// value is not read.
[[nodiscard]] bool has_duplicate_keys(std::string_view text);

}  // namespace atom
}  // namespace hv
