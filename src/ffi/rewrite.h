// The request rewrite call behind hv_rewrite: a per-call engine over the
// session, the rewrite of the request's tool outputs, the event log and the
// aggregate statistics.
#pragma once

#include <string>
#include <vector>

#include "ffi/session.h"
#include "json/value.h"
#include "rewrite/freeze.h"

namespace hv::ffi {

// Returns the "stats" object of a rewrite's block statistics.
[[nodiscard]] json::Value stats_object(const std::vector<BlockStat>& stats);

// Rewrites a parsed request within the session and returns the compact
// result text {"request":..,"stats":..}.
[[nodiscard]] std::string rewrite_request(Session& session, json::Value request);

}  // namespace hv::ffi
