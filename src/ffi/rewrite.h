// The request rewrite call behind hv_rewrite: a per-call engine over the
// session, the rewrite of the request's tool outputs, the event log and the
// aggregate statistics.
//
// The result text is the caller's; the session must outlive the call. Any
// number of calls may run at once, also on one session: each builds its own
// engine, and the session's freeze state and store lock themselves.
#pragma once

#include <string>

#include "ffi/session.h"
#include "json/value.h"

namespace hv::ffi {

// Rewrites a parsed request within the session and returns the compact
// result text {"request":..,"stats":..}.
[[nodiscard]] std::string rewrite_request(Session& session, json::Value request);

}  // namespace hv::ffi
