/*
 * Turns an object's members into table rows: without a key column, tablify makes each member a
 * two-member key/value object through key_value_row; with one, it copies each member's object
 * value and appends the member's key under that column name.
 */
#include "codecs/rows.h"

namespace hv::rows {

json::Value key_value_row(std::string_view key, const json::Value& value) {
  json::MemberList row;
  row.reserve(2);
  row.push_back(json::Member{json::Str("key"), json::Value::string(key)});
  row.push_back(json::Member{json::Str("value"), value});
  return json::Value(json::Object(std::move(row)));
}

json::Array tablify(const json::Object& o, std::optional<std::string_view> key_column) {
  json::Array rows;
  rows.reserve(o.size());
  for (const json::Member& m : o) {
    if (!key_column) {
      rows.push_back(key_value_row(m.key.view(), m.value));
      continue;
    }
    const json::Object& inner = m.value.members();
    json::MemberList row;
    row.reserve(inner.size() + 1);
    for (const json::Member& field : inner) row.push_back(field);
    // Appended after the copied fields, so {"a": {"x": 1}} with key column "id" gives the row
    // {"x": 1, "id": "a"}.
    row.push_back(json::Member{json::Str(*key_column), json::Value::string(m.key.view())});
    rows.push_back(json::Value(json::Object(std::move(row))));
  }
  return rows;
}

}  // namespace hv::rows
