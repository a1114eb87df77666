// The error objects of the C interface. These four messages are the only
// error texts the library produces.
//
// Returns a new string each call and keeps no state: safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace hv::ffi {

inline constexpr std::string_view kNotJson = "input is not valid JSON";
inline constexpr std::string_view kMissingBlock = "missing string field: block";
inline constexpr std::string_view kNullSession = "null session handle";
inline constexpr std::string_view kMissingWireHash = "missing string fields: wire, hash";

// Returns the compact text {"kind":"error","error":<message>}.
[[nodiscard]] std::string error(std::string_view message);

}  // namespace hv::ffi
