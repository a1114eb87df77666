// The request rewrite call behind hv_rewrite: a per-call engine over the
// session, the rewrite of the request's tool outputs, the event log and the
// aggregate statistics.
#pragma once

#include <string>

#include "ffi/session.h"
#include "json/value.h"

namespace hv::ffi {

// Rewrites a parsed request within the session and returns the compact
// result text {"request":..,"stats":..}.
[[nodiscard]] std::string rewrite_request(Session& session, json::Value request);

}  // namespace hv::ffi
