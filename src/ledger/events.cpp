/*
 * Builds each event's log line by hand as one compact JSON object and appends it, with a line
 * feed, to events.jsonl under the home's .halvorn/events directory. The key helpers all append to
 * one string, which line() starts as "{" and closes with "}". record() gives up quietly on any
 * failure.
 */
#include "ledger/events.h"

#include "json/writer.h"
#include "platform/clock.h"
#include "platform/fs.h"

namespace hv::ledger::events {
namespace {

void key(std::string_view k, std::string& out) {
  // A size of 1 means only the opening brace is there, so this is the first key and gets no comma.
  out += out.size() == 1 ? "\"" : ",\"";
  // Keys go in unescaped, so each must need no JSON escape.
  out += k;
  out += "\":";
}

void number(std::string_view k, std::uint64_t v, std::string& out) {
  key(k, out);
  out += std::to_string(v);
}

void text(std::string_view k, std::string_view v, std::string& out) {
  key(k, out);
  json::write_string(v, out);
}

void flag(std::string_view k, bool v, std::string& out) {
  key(k, out);
  out += v ? "true" : "false";
}

std::string events_dir(std::string_view home) { return fs::join(fs::join(home, ".halvorn"), "events"); }

}  // namespace

std::string line(const Event& e) {
  std::string out = "{";
  number("at_ms", e.at_ms, out);
  text("surface", e.surface, out);
  text("transform", e.transform, out);
  number("input_tokens", e.input_tokens, out);
  number("output_tokens", e.output_tokens, out);
  flag("verified", e.verified, out);
  flag("inline", e.inline_, out);
  number("atoms", e.atoms, out);
  text("cert", e.cert, out);
  text("model", e.model, out);
  text("platform", e.platform, out);
  text("tenant", e.tenant, out);
  text("kept_reason", e.kept_reason, out);
  text("req_id", e.req_id, out);
  out += '}';
  return out;
}

std::string log_path(std::string_view home) { return fs::join(events_dir(home), "events.jsonl"); }

void record(std::string_view home, const Event& event) {
  // A failure returns without a trace, since logging never fails its caller.
  if (!fs::create_dir_all(events_dir(home), 0777)) return;
  std::string text = line(event);
  text += '\n';
  fs::File f = fs::open_append(log_path(home), 0666);
  if (!f.is_open()) return;
  // One write of the whole line: lines of concurrent writers never mix, and
  // a part of a line (a full disk) is taken back instead of being glued to
  // the next one.
  (void)f.append_whole(text);
}

std::uint64_t now_ms() noexcept { return ms_of(clock::now()); }

std::uint64_t ms_of(fs::FileTime t) noexcept {
  if (t.sec < 0) return 0;
  // For example, sec 2 and nsec 999999999 give 2999.
  return static_cast<std::uint64_t>(t.sec) * 1000 + t.nsec / 1000000;
}

}  // namespace hv::ledger::events
