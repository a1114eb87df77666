/*
 * Works out which provider dialect a request uses from its JSON shape, and holds the helpers that
 * the per-dialect shapers share. A table-driven walk over the request (`Sites`, `ToolCalls`,
 * `ToolOutputs`) first collects the ids of calls to the resolver tool with `exempt_ids`.
 * `rewrite_tool_outputs` then hands each tool output whose call id is not exempt to the rewrite
 * closure, along with its age. `visit_content` writes each replacement back as a JSON string. Ages
 * are counted on the request as it stands before any write-back.
 */
#include "rewrite/shape.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "json/writer.h"
#include "rewrite/shape_anthropic.h"
#include "rewrite/shape_bedrock.h"
#include "rewrite/shape_openai_chat.h"
#include "rewrite/shape_openai_responses.h"
#include "unicode/unicode.h"

namespace hv::shape {
namespace {

bool has_key(const json::Value& v, std::string_view key) noexcept { return v.find(key) != nullptr; }

// Whether some message holds a "content" array with a Bedrock tool part.
bool has_bedrock_part(const json::Array& messages) noexcept {
  // Messages whose "content" is missing or is not an array are skipped, so only array parts can
  // mark a request as Bedrock.
  for (const json::Value& m : messages) {
    const json::Array* content = detail::array_at(m, "content");
    if (!content) continue;
    for (const json::Value& part : *content)
      if (has_key(part, "toolResult") || has_key(part, "toolUse")) return true;
  }
  return false;
}

// Never returns nothing: a tool without a string "name" gets an empty name, which
// `is_resolver_tool` rejects because it cannot hold "resolve".
std::optional<detail::ToolFields> anthropic_tool(const json::Value& tool) noexcept {
  return detail::ToolFields{detail::string_at(tool, "name").value_or(""),
                            detail::string_at(tool, "description").value_or("")};
}

bool contains(std::string_view haystack, std::string_view needle) noexcept {
  return haystack.find(needle) != std::string_view::npos;
}

}  // namespace

std::unique_ptr<RequestShaper> pick_shaper(const json::Value& request) {
  if (const json::Array* messages = detail::array_at(request, "messages")) {
    const bool tool_config = has_key(request, "toolConfig");
    // With no messages to inspect, only "toolConfig" separates Bedrock from the default.
    if (messages->empty()) {
      if (tool_config) return std::make_unique<BedrockShaper>();
      return std::make_unique<AnthropicShaper>();
    }
    // A "tool" role is checked before "toolConfig", so a request that has both is read as OpenAI
    // Chat.
    for (const json::Value& m : *messages)
      if (detail::is_string(m.find("role"), "tool")) return std::make_unique<OpenAiShaper>();
    if (tool_config || has_bedrock_part(*messages)) return std::make_unique<BedrockShaper>();
    return std::make_unique<AnthropicShaper>();
  }
  // A request with no "messages" array but an "input" array is read as OpenAI Responses; anything
  // else falls back to Anthropic.
  if (detail::array_at(request, "input")) return std::make_unique<ResponsesShaper>();
  return std::make_unique<AnthropicShaper>();
}

std::optional<std::string> sense_resolver(const json::Value& request) {
  return detail::find_resolver(detail::array_at(request, "tools"), anthropic_tool);
}

bool is_resolver_tool(std::string_view name, std::string_view description) {
  // ASCII lowering only: no other capital turns into one of these letters.
  std::string lowered(name);
  // The name is lowered but the description is not, so "HVLOAD" in a description does not match.
  // For example, "Halvorn_Resolve" lowers to "halvorn_resolve" and passes.
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (!contains(lowered, "resolve")) return false;
  return contains(lowered, "halvorn") || contains(description, "hvload");
}

bool is_assistant(const json::Value& message) noexcept { return detail::is_string(message.find("role"), "assistant"); }

std::vector<std::uint32_t> turns_after(const json::Array& messages, bool (*later_turn)(const json::Value&) noexcept) {
  std::vector<std::uint32_t> ages(messages.size());
  std::uint32_t later = 0;
  // The count is stored before the message itself is counted, so an age covers only the messages
  // strictly after it. For [user, assistant, tool, assistant] the ages are 2, 1, 1, 0. The count
  // stops at the uint32 maximum instead of wrapping.
  for (std::size_t i = messages.size(); i-- > 0;) {
    ages[i] = later;
    if (later_turn(messages[i]) && later < std::numeric_limits<std::uint32_t>::max()) ++later;
  }
  return ages;
}

std::optional<std::string_view> user_text(const json::Value& part) noexcept {
  if (!detail::is_string(part.find("type"), "text")) return std::nullopt;
  return detail::string_at(part, "text");
}

std::optional<std::string> latest_message_query(const json::Value& request) {
  const json::Array* messages = detail::array_at(request, "messages");
  if (!messages) return std::nullopt;
  std::vector<std::string_view> texts;
  // Walks newest first. A user message whose text is blank is passed over and an older one is
  // tried. `texts` is reset for each message so that parts of different messages never mix.
  for (std::size_t i = messages->size(); i-- > 0;) {
    const json::Value& m = (*messages)[i];
    if (!detail::is_string(m.find("role"), "user")) continue;
    texts.clear();
    // Content that is neither a string nor an array leaves `texts` empty, and `non_blank_join`
    // turns that into nothing.
    if (const auto s = detail::string_at(m, "content")) {
      texts.push_back(*s);
    } else if (const json::Array* parts = detail::array_at(m, "content")) {
      for (const json::Value& part : *parts)
        if (const auto t = user_text(part)) texts.push_back(*t);
    }
    if (auto q = detail::non_blank_join(texts)) return q;
  }
  return std::nullopt;
}

bool has_non_blank(std::string_view text) noexcept {
  // `unicode::next` advances `i` past one character, which is why the loop header has no
  // increment.
  for (std::size_t i = 0; i < text.size();)
    if (!unicode::is_white_space(unicode::next(text, i))) return true;
  return false;
}

namespace detail {

bool is_string(const json::Value* v, std::string_view s) noexcept { return v && v->is_string() && v->text() == s; }

std::optional<std::string_view> string_at(const json::Value& v, std::string_view key) noexcept {
  const json::Value* s = v.find(key);
  if (!s || !s->is_string()) return std::nullopt;
  return s->text();
}

const json::Array* array_at(const json::Value& v, std::string_view key) noexcept {
  const json::Value* a = v.find(key);
  return a && a->is_array() ? &a->array_items() : nullptr;
}

json::Array* array_at(json::Value& v, std::string_view key) noexcept {
  json::Value* a = v.find(key);
  return a && a->is_array() ? &a->array_items() : nullptr;
}

std::optional<std::string> find_resolver(const json::Array* tools,
                                         std::optional<ToolFields> (*fields)(const json::Value& tool) noexcept) {
  if (!tools) return std::nullopt;
  for (const json::Value& tool : *tools) {
    const auto f = fields(tool);
    if (f && is_resolver_tool(f->name, f->description)) return std::string(f->name);
  }
  return std::nullopt;
}

std::optional<std::string> non_blank_join(const std::vector<std::string_view>& texts) {
  // Reserves room for the texts plus one separator between each pair. For example, three texts of
  // sizes 2, 0 and 5 reserve 2+0+5+2 = 9 bytes.
  std::size_t size = texts.empty() ? 0 : texts.size() - 1;
  bool blank = true;
  for (const std::string_view t : texts) {
    size += t.size();
    blank = blank && !has_non_blank(t);
  }
  // Only all-blank input returns nothing, and an empty list counts as all blank. The separators
  // are blanks themselves, so joining could never make the result non-blank.
  if (blank) return std::nullopt;
  std::string joined;
  joined.reserve(size);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) joined.push_back(' ');
    joined.append(texts[i]);
  }
  return joined;
}

ContentText::ContentText(const json::Value& content) {
  // A string content is viewed in place, so the view lives only as long as the JSON value. Any
  // other value is serialised into `owned_`, and `view_` points there.
  if (content.is_string()) {
    view_ = content.text();
  } else {
    owned_ = json::to_string(content);
    view_ = owned_;
  }
}

bool plain_text_part(const json::Value& part, std::span<const std::string_view> text_types) noexcept {
  // Exactly two members: a part that also carries a cache breakpoint or citations fails, and so
  // does its whole content.
  if (!part.is_object() || part.members().size() != 2 || !string_at(part, "text")) return false;
  const auto type = string_at(part, "type");
  return type && std::find(text_types.begin(), text_types.end(), *type) != text_types.end();
}

void visit_content(json::Value& holder, std::string_view key, std::uint32_t age, const OutputRewriter& rewrite,
                   std::span<const std::string_view> text_types) {
  json::Value* content = holder.find(key);
  if (!content) return;
  std::optional<std::string> replacement;
  if (content->is_array()) {
    const json::Array& parts = content->array_items();
    // A single part that is not plain text leaves the whole content untouched.
    for (const json::Value& part : parts)
      if (!plain_text_part(part, text_types)) return;
    // One text part is how SDKs and MCP hosts wrap a plain output: the
    // replacement stands for its text, so the text is what gets encoded.
    if (parts.size() == 1) {
      // The lookup of "text" cannot be null here, because `plain_text_part` has already required a
      // string "text".
      replacement = rewrite(parts.front().find("text")->text(), age);
      if (replacement) *content = json::Value::string(*replacement);
      return;
    }
  }
  {
    // The block ends the text's life before the write-back. For a string content the view points
    // into `*content`, which the assignment below replaces. An empty array also reaches this point
    // and is handed over as its JSON text.
    const ContentText text(*content);
    replacement = rewrite(text.view(), age);
  }
  if (replacement) *content = json::Value::string(*replacement);
}

bool KeyTest::holds(const json::Value& v) const noexcept {
  // An empty key accepts every value. Without `value`, any present key passes, even one holding
  // null.
  if (key.empty()) return true;
  const json::Value* at = v.find(key);
  return at && (!value || is_string(at, *value));
}

const json::Value* Path::find(const json::Value& v) const noexcept {
  // An absent "within" member makes the whole path absent instead of falling back to `v`.
  const json::Value* holder = within.empty() ? &v : v.find(within);
  return holder ? holder->find(key) : nullptr;
}

namespace {

// Calls f(site, index of its element in the list) at every site, in
// document order. Value is json::Value or const json::Value.
template <class Value, class F>
void for_each_site(Value& request, const Sites& sites, F&& f) {
  auto* list = array_at(request, sites.list);
  if (!list) return;
  // The index passed to `f` is that of the list element, so every part inside one element gets the
  // same age.
  for (std::size_t i = 0; i < list->size(); ++i) {
    Value& element = (*list)[i];
    if (!sites.element.holds(element)) continue;
    if (sites.parts.empty()) {
      if (sites.item.holds(element)) f(element, i);
      continue;
    }
    auto* parts = array_at(element, sites.parts);
    if (!parts) continue;
    for (Value& part : *parts)
      if (sites.item.holds(part)) f(part, i);
  }
}

}  // namespace

ExemptIds exempt_ids(const json::Value& request, std::string_view resolver, const ToolCalls& calls) {
  ExemptIds ids;
  for_each_site(request, calls.sites, [&](const json::Value& call, std::size_t) {
    // The name must be a string equal to the resolver byte for byte, and calls without a string id
    // add nothing.
    if (!is_string(calls.name.find(call), resolver)) return;
    const json::Value* id = calls.id.find(call);
    if (id && id->is_string()) ids.emplace(id->text());
  });
  return ids;
}

void rewrite_tool_outputs(json::Value& request, const ExemptIds& exempt, const OutputRewriter& rewrite,
                          const ToolOutputs& outputs) {
  const json::Array* list = array_at(std::as_const(request), outputs.sites.list);
  if (!list) return;
  // Ages are computed once from the request before any visit. Write-backs therefore cannot change
  // them, and `ages[i]` stays aligned with the list index that `for_each_site` passes.
  const std::vector<std::uint32_t> ages = turns_after(*list, outputs.later_turn);
  for_each_site(request, outputs.sites, [&](json::Value& output, std::size_t i) {
    const json::Value* id = outputs.call_id.find(output);
    // An output without a string call id is never exempt.
    if (id && id->is_string() && exempt.find(id->text()) != exempt.end()) return;
    outputs.visit(output, ages[i], rewrite);
  });
}

}  // namespace detail
}  // namespace hv::shape
