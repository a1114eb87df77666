// Rows built from the members of one object, for the formats that write an
// object as a table: HVDOC tables the members of an object ("o" and "v"
// entries) and HVNORM spreads a big inner object into key/value side rows.
// Both write the same rows, so they share this one builder.
//
// Rows and names are the caller's (member values are copied). Free functions
// without state: safe from any number of threads at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace hv::rows {

// Returns one row per member of o, in o's order. With a key column name,
// a row is a copy of the member's value (an object) with one more member
// appended last: the name mapped to the member's key as a JSON string.
// Without, a row is the key/value row of the member (key_value_row).
// Requires: with a key column name, every member value is an object that
// does not hold that name (unused_name picks one).
[[nodiscard]] json::Array tablify(const json::Object& o, std::optional<std::string_view> key_column);

// Returns the object {"key": key, "value": a copy of value}, members in
// that order.
[[nodiscard]] json::Value key_value_row(std::string_view key, const json::Value& value);

// Returns base with as few "_" prepended as make it a name that `taken`
// answers false for: base, "_" + base, "__" + base, ...
template <class Taken>
[[nodiscard]] std::string unused_name(std::string_view base, const Taken& taken) {
  std::string name(base);
  while (taken(std::string_view(name))) name.insert(name.begin(), '_');
  return name;
}

}  // namespace hv::rows
