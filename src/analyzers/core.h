// The trace types the analyzers read and the finding they report: a
// conversation of turns, each holding segments whose content may carry the
// original text it replaced. Plain owned data without operations.
// Any number of threads may read one object at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hv {

// Per-turn metadata of plain values. Nothing in the library reads or fills it.
struct TurnMeta {};

// One part of a turn. Kinds 0 and 1 carry no text of their own, so `note`
// and `name` mean something only from kind 2 up; the detector gate builds
// kind 3.
struct Segment {
  std::uint8_t kind = 0;
  std::optional<std::string> note;
  std::string name;
  // The text under analysis.
  std::string content;
  // The reference text the content was derived from; the analyzers examine
  // only segments that have one.
  std::optional<std::string> original;
};

// One turn of a conversation.
struct Turn {
  std::optional<TurnMeta> meta;
  std::vector<Segment> segments;
  std::optional<std::string> note_a;
  std::optional<std::string> note_b;
  // Position in time: a greater ordinal is later; ordinals need not be
  // distinct or consecutive.
  std::uint64_t ordinal = 0;
  bool flag_a = false;
  bool flag_b = false;
};

// One analysed conversation.
struct Trace {
  std::string id;
  std::string source;
  std::vector<Turn> turns;
  std::optional<std::string> note;
  std::uint8_t flag_a = 0;
  std::uint8_t flag_b = 0;
};

// One analyzer report.
struct Finding {
  std::string trace_id;
  // Evidence from the original; may be empty.
  std::string expected;
  // Evidence from the content; may be empty.
  std::string actual;
  std::string message;
  // Ordinal of the turn whose segment was analysed.
  std::uint64_t turn = 0;
  // Registry position of the producing analyzer: 0 fabrication, 1 numeric
  // drift, 2 artifact loss.
  std::uint8_t kind = 0;

  friend bool operator==(const Finding&, const Finding&) = default;
};

}  // namespace hv
