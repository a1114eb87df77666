// The event log of a session's home directory: one JSON line per block that
// a rewrite compressed, offloaded or kept with a reason for the first time,
// appended to <home>/.halvorn/events/events.jsonl. Logging is best effort:
// nothing here ever fails a call.
//
// Lines and paths are the caller's. Any number of threads (and processes) may
// record at once: each line goes out in one append, so lines never mix.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fs.h"

namespace hv::ledger::events {

// One log entry; its fields in the order of the line.
struct Event {
  std::uint64_t at_ms = 0;
  std::string surface;
  std::string transform;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  bool verified = true;
  bool inline_ = true;  // the content is still in the request
  std::uint64_t atoms = 0;
  std::string cert;
  std::string model;
  std::string platform;
  std::string tenant;
  std::string kept_reason;
  std::string req_id;
};

// Returns the event's line: one compact JSON object with all fourteen keys
// in order, without the line feed.
[[nodiscard]] std::string line(const Event& event);

// Returns the path of the log under a home directory, used unchanged (an
// empty home gives a path relative to the working directory).
[[nodiscard]] std::string log_path(std::string_view home);

// Appends the event's line to the log of `home`, creating the directories
// (0777) and the file (0666), both before the umask, as needed; a link at
// the log's path is not followed. Any failure leaves the log as it was (a
// line written only in part is taken back) and is not reported.
void record(std::string_view home, const Event& event);

// Returns the wall-clock time in milliseconds since the Unix epoch, or 0
// before it.
[[nodiscard]] std::uint64_t now_ms() noexcept;
// The same for a given time: whole seconds times 1000 plus the milliseconds
// of the second, rounded down.
[[nodiscard]] std::uint64_t ms_of(fs::FileTime t) noexcept;

}  // namespace hv::ledger::events
