// The strict JSON reader: RFC 8259 over raw bytes, UTF-8 validated, at most
// 127 open arrays and objects, whitespace exactly space, tab, line feed and
// carriage return, nothing but whitespace after the value.
//
// Numbers keep their source text; the one integer text that reads differently
// is -0, which becomes 0. A key repeated inside one object keeps its first
// position and takes its last value.
//
// Parsed values are the caller's and copy what they keep of the text. Safe
// from any thread at once; tree memory comes from the calling thread's chunks.
#pragma once

#include <optional>
#include <string_view>

#include "json/value.h"

namespace hv::json {

// Most arrays and objects that may be open at once.
inline constexpr int max_depth = 127;

// Parses the whole text as one JSON value; nothing when it is not JSON.
[[nodiscard]] std::optional<Value> parse(std::string_view text);

// Parses like parse() and, when the text is JSON, sets repeated_key to
// whether some object in it repeats a key: what atom::has_duplicate_keys
// says of the text, without a second pass over it.
[[nodiscard]] std::optional<Value> parse(std::string_view text, bool& repeated_key);

// Parses like parse(text, repeated_key) and, when the text is JSON, sets
// canonical to whether the text is byte for byte the canonical JSON of its
// value (what atom::write_canonical writes): no whitespace, keys in
// ascending order, numbers and escapes as canonical JSON spells them.
[[nodiscard]] std::optional<Value> parse(std::string_view text, bool& repeated_key, bool& canonical);

// Returns whether the whole text is one JSON value, without building it.
[[nodiscard]] bool is_json(std::string_view text);

}  // namespace hv::json
