// HVLOG: log-like text whose lines share templates. Each template is stored
// once as a JSON string literal with U+0000 (written \u0000) for each
// placeholder; each output line names its template and gives the
// placeholders' texts. The library only reads it.
//
//   HVLOG <N>             output lines; any white space, or none, before N
//   <T>                   template count
//   "<template>"          T lines, one JSON string each
//   <index>\t<arg>...     N lines: template index, then one field per
//                         placeholder, in order
// Nothing may follow the last index line, not even an empty line.
//
// Decoded texts are the caller's. Free functions without state: safe from any
// number of threads at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hv::log {

inline constexpr std::string_view magic = "HVLOG";

// Returns the text an HVLOG wire stands for, or nothing when the wire is not
// one or would decode past the decode budget.
[[nodiscard]] std::optional<std::string> decode(std::string_view text);

}  // namespace hv::log
