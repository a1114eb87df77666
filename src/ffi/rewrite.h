// The request rewrite call behind hv_rewrite: a per-call engine over the
// session, the rewrite of the request's tool outputs, the event log and the
// aggregate statistics.
//
// The result text is the caller's; the session must outlive the call. Any
// number of calls may run at once, also on one session: each builds its own
// engine, and the session's freeze state and store lock themselves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ffi/session.h"
#include "json/value.h"

namespace hv::ffi {

// Rewrites a parsed request within the session and returns the compact
// result text {"request":..,"stats":..} as the C interface's result buffer
// (see deliver), its length through out_len.
[[nodiscard]] std::uint8_t* rewrite_request(Session& session, json::Value request, std::size_t* out_len);

}  // namespace hv::ffi
