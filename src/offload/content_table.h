// The content table: the offload preview of a JSON array of records, a
// tab-separated table of its most telling scalar fields under a bracketed
// line. Also decides which texts the automatic offload and the cache guard
// may offload.
//
// Tables and cells returned are the caller's. Free functions without state:
// safe from any number of threads at once.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace hv::offload {

// Most columns a table shows.
inline constexpr std::size_t table_max_columns = 16;
// Widest cell, in characters, that a column may hold anywhere.
inline constexpr std::size_t table_max_width = 160;
// Smallest row budget in bytes; larger texts get a fifth of their length.
inline constexpr std::size_t table_min_budget = 1024;

// Returns the preview (bracketed line, line feed, table) of a JSON array in
// which at least two elements and at least half of all elements are objects,
// or nothing when the text is not such an array, no field fits, or the
// detector gate vetoes the table against the text. Callers pass canonical
// JSON, so fields first seen together stand in byte order of their names.
[[nodiscard]] std::optional<std::string> content_table(std::string_view text);

// Returns content_table(canonical) for a value whose canonical JSON is
// `canonical`, reading the value instead of parsing the text again.
[[nodiscard]] std::optional<std::string> content_table_of(const json::Value& value, std::string_view canonical);

// Returns the same as content_table_of before the detector gate's check:
// the table that content_table_of returns when gate_passes(canonical, table),
// built at a small part of the gate's cost.
[[nodiscard]] std::optional<std::string> unchecked_content_table_of(const json::Value& value,
                                                                    std::string_view canonical);

// The same for a value whose canonical JSON is canonical_len bytes long: a
// table reads no more of the canonical JSON than its length.
[[nodiscard]] std::optional<std::string> unchecked_content_table_of(const json::Value& value,
                                                                    std::size_t canonical_len);

// Returns unchecked_content_table_of(value, canonical_len) but for the order
// of the cells within each of its lines, read without counting distinct
// cells (the columns of equal counts stand in byte order of their names);
// when there is no such table, a settled nothing. Returns nothing when which
// columns the table shows depends on its distinct cells.
[[nodiscard]] std::optional<std::optional<std::string>> unranked_content_table_of(const json::Value& value,
                                                                                 std::size_t canonical_len);

// Returns the bracketed line of unranked_content_table_of(value,
// canonical_len), with its line feed, and hands the lines after it to
// `lines` a part at a time, each line with its line feed, so the table is
// never held whole; the same nothing as unranked_content_table_of, when no
// line is handed.
[[nodiscard]] std::optional<std::optional<std::string>> unranked_content_table_lines(
    const json::Value& value, std::size_t canonical_len, const std::function<void(std::string_view)>& lines);

// Returns whether the detector gate lets a table from
// unchecked_content_table_of stand for `canonical`.
[[nodiscard]] bool gate_passes(std::string_view canonical, std::string_view table);

// Returns true when text is JSON whose canonical text has at least 512 bytes
// and yields a content table.
[[nodiscard]] bool covers_content(std::string_view text);

// Returns the content table of the canonical JSON of text when text is JSON
// and its canonical text has at least 512 bytes; otherwise nothing.
[[nodiscard]] std::optional<std::string> covering_preview(std::string_view text);

// Returns the cell text of a scalar: "true" or "false", a number's exact
// text, or a string with every tab and line feed turned into a blank;
// nothing for null, arrays and objects.
[[nodiscard]] std::optional<std::string> render_scalar(const json::Value& v);

}  // namespace hv::offload
