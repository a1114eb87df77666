// Request shapers: one per provider dialect (Anthropic Messages, OpenAI Chat
// Completions, OpenAI Responses, Amazon Bedrock Converse). A shaper knows
// where a request lists its tools, where the user's words and the tool calls
// stand, where each tool output lies and how old it is, and how a replacement
// is written back. The request rewrite picks one per request.
//
// Shapers never fail: what they do not find, they skip. They read the JSON
// value under these rules: a key is present when the value is an object that
// has it (whatever lies under it, null included); a value "is" a string when
// it is a JSON string with exactly those bytes; an array element that is not
// an object has none of the keys; a value of another type than the one asked
// for counts as absent.
//
// Returned names, queries and ids are the caller's; views point into the value
// given (or the ContentText) and live as long as it. Shapers hold no state: one
// may serve any number of threads at once, each on its own request.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace hv {

// Ids of the calls to the resolver tool, compared byte for byte. Ordered, so
// ids from the request never feed an unseeded hash.
using ExemptIds = std::set<std::string, std::less<>>;

// Called with a tool output's text and its age (later turns); returns the
// text to write in its place, or nothing to leave the output untouched.
using OutputRewriter = std::function<std::optional<std::string>(std::string_view text, std::uint32_t age)>;

// One provider dialect. Implementations hold no state.
class RequestShaper {
 public:
  virtual ~RequestShaper() = default;
  // Returns the name of the first tool of the request that looks like the
  // resolver tool, as the request spells it, or nothing.
  [[nodiscard]] virtual std::optional<std::string> resolver(const json::Value& request) const = 0;
  // Returns the text of the newest user message that is not blank,
  // untrimmed, or nothing.
  [[nodiscard]] virtual std::optional<std::string> latest_query(const json::Value& request) const = 0;
  // Returns the ids of the request's calls to the tool named `resolver`.
  [[nodiscard]] virtual ExemptIds exempt_ids(const json::Value& request, std::string_view resolver) const = 0;
  // Hands every tool output whose call id is not exempt to `rewrite`, in
  // document order, and writes each returned replacement in its place as a
  // JSON string. Ages are those of the request before any write-back.
  virtual void rewrite_tool_outputs(json::Value& request, const ExemptIds& exempt,
                                    const OutputRewriter& rewrite) const = 0;
};

namespace shape {

// Returns the shaper for the request's dialect, judged from its shape
// (Anthropic for anything unrecognised, a request that is not an object
// included).
[[nodiscard]] std::unique_ptr<RequestShaper> pick_shaper(const json::Value& request);

// Returns the resolver tool among the request's "tools" (Anthropic layout:
// "name" and "description" on each tool), or nothing.
[[nodiscard]] std::optional<std::string> sense_resolver(const json::Value& request);

// Returns whether a tool with this name and description is the resolver: the
// name, lowered in ASCII, holds "halvorn" and "resolve", or holds "resolve"
// while the description (as written) holds "hvload".
[[nodiscard]] bool is_resolver_tool(std::string_view name, std::string_view description);

// Returns whether a message has "role" "assistant".
[[nodiscard]] bool is_assistant(const json::Value& message) noexcept;

// Returns one age per message, in message order: the number of messages
// strictly after it for which `later_turn` holds. One backward pass.
[[nodiscard]] std::vector<std::uint32_t> turns_after(const json::Array& messages,
                                                     bool (*later_turn)(const json::Value&) noexcept = is_assistant);

// Returns the text of a user content part of type "text" with a string
// "text", or nothing.
[[nodiscard]] std::optional<std::string_view> user_text(const json::Value& part) noexcept;

// Returns the latest question of the "messages" of an Anthropic or OpenAI
// Chat request: the newest "user" message whose text (a string content, or
// its "text" parts joined by one blank) is not blank, untrimmed.
[[nodiscard]] std::optional<std::string> latest_message_query(const json::Value& request);

// Returns whether a text holds a character that is not Unicode White_Space.
[[nodiscard]] bool has_non_blank(std::string_view text) noexcept;

namespace detail {

// Returns whether v is the string s.
[[nodiscard]] bool is_string(const json::Value* v, std::string_view s) noexcept;

// Returns the string under key, or nothing when v is not an object holding a
// string there.
[[nodiscard]] std::optional<std::string_view> string_at(const json::Value& v, std::string_view key) noexcept;

// Returns the array under key, or null.
[[nodiscard]] const json::Array* array_at(const json::Value& v, std::string_view key) noexcept;
[[nodiscard]] json::Array* array_at(json::Value& v, std::string_view key) noexcept;

// Returns the first matching tool of a list, as the list spells its name.
// `fields` gives a tool's name and description (nullopt for a tool that
// cannot be the resolver at all).
struct ToolFields {
  std::string_view name;
  std::string_view description;
};
[[nodiscard]] std::optional<std::string> find_resolver(
    const json::Array* tools, std::optional<ToolFields> (*fields)(const json::Value& tool) noexcept);

// Joins texts with one blank and returns the result when it is not blank.
[[nodiscard]] std::optional<std::string> non_blank_join(const std::vector<std::string_view>& texts);

// The text of a tool output's content: a string as it is, any other value as
// its compact JSON text.
class ContentText {
 public:
  explicit ContentText(const json::Value& content);
  std::string_view view() const noexcept { return view_; }

 private:
  std::string owned_;
  std::string_view view_;
};

// Returns whether a part of an array content is plain text: an object with
// exactly a "type" among `text_types` and a string "text".
[[nodiscard]] bool plain_text_part(const json::Value& part, std::span<const std::string_view> text_types) noexcept;

// Hands the content under `key` of `holder` to `rewrite` and writes the
// replacement back as a JSON string. The text handed over is that of
// ContentText, except for an array of exactly one plain text part, which
// hands over the part's text. Not visited: an absent key, or an array
// holding a part that is not plain text. Written back as one string, an
// image or a document would reach the model as its JSON text, and a key
// beside the text (a cache breakpoint, citations) would be lost.
void visit_content(json::Value& holder, std::string_view key, std::uint32_t age, const OutputRewriter& rewrite,
                   std::span<const std::string_view> text_types);

// Where a dialect puts its tool calls and its tool outputs, read by one walk
// for all four: a table entry per dialect.

// A test of one key of a value: every value passes without a key; with one,
// the key must be present, and hold the string `value` when that is given.
struct KeyTest {
  std::string_view key;
  std::optional<std::string_view> value;
  [[nodiscard]] bool holds(const json::Value& v) const noexcept;
};

// A member of a value, or (with `within`) of the object under `within`.
struct Path {
  std::string_view within;
  std::string_view key;
  [[nodiscard]] const json::Value* find(const json::Value& v) const noexcept;
};

// The places of one kind of thing in a request, in document order: the
// elements of the request's array `list` that pass `element`, and in each
// either the element itself (no `parts`) or the entries of its array
// `parts`, when they pass `item`.
struct Sites {
  std::string_view list;
  KeyTest element;
  std::string_view parts;
  KeyTest item;
};

// The calls of tools: where they are, and where a call names its tool and
// gives its id (a string).
struct ToolCalls {
  Sites sites;
  Path name;
  Path id;
};

// The outputs of tools: where they are, what makes an element of the list a
// later turn, where an output gives the id of its call, and how its content
// is handed to the rewrite closure and its replacement written back.
struct ToolOutputs {
  Sites sites;
  bool (*later_turn)(const json::Value&) noexcept;
  Path call_id;
  void (*visit)(json::Value& output, std::uint32_t age, const OutputRewriter& rewrite);
};

// Returns the ids of the calls whose tool is named `resolver`.
[[nodiscard]] ExemptIds exempt_ids(const json::Value& request, std::string_view resolver, const ToolCalls& calls);

// Visits every output whose call id is not exempt, with the age of its
// element of the list as it was before any write-back.
void rewrite_tool_outputs(json::Value& request, const ExemptIds& exempt, const OutputRewriter& rewrite,
                          const ToolOutputs& outputs);

}  // namespace detail
}  // namespace shape
}  // namespace hv
