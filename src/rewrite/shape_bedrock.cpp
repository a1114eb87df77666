#include "rewrite/shape_bedrock.h"

namespace hv {
namespace {

using shape::detail::array_at;
using shape::detail::is_string;
using shape::detail::string_at;

std::optional<shape::detail::ToolFields> tool_spec(const json::Value& tool) noexcept {
  const json::Value* entry = tool.find("toolSpec");
  if (!entry) return shape::detail::ToolFields{};
  return shape::detail::ToolFields{string_at(*entry, "name").value_or(""), string_at(*entry, "description").value_or("")};
}

// A part with a "toolResult" is handed over only when the result's content
// is exactly one element with a string "text"; any other content (JSON,
// images, several elements) is not a tool output this shaper rewrites. The
// replacement becomes that element, as {"text": replacement}: the element's
// other keys go.
void visit_result(json::Value& part, std::uint32_t age, const OutputRewriter& rewrite) {
  json::Value* result = part.find("toolResult");
  json::Array* content = array_at(*result, "content");
  if (!content || content->size() != 1) return;
  const auto text = string_at((*content)[0], "text");
  if (!text) return;
  std::optional<std::string> replacement = rewrite(*text, age);
  if (!replacement) return;
  json::Object element;
  element.append_unique(json::Str("text"), json::Value::string(*replacement));
  json::Array elements;
  elements.push_back(json::Value(std::move(element)));
  *result->find("content") = json::Value(std::move(elements));
}

// "toolUse" and "toolResult" parts of any message's "content".
constexpr shape::detail::ToolCalls kCalls{
    .sites = {.list = "messages", .element = {}, .parts = "content", .item = {"toolUse", std::nullopt}},
    .name = {"toolUse", "name"},
    .id = {"toolUse", "toolUseId"}};
constexpr shape::detail::ToolOutputs kOutputs{
    .sites = {.list = "messages", .element = {}, .parts = "content", .item = {"toolResult", std::nullopt}},
    .later_turn = shape::is_assistant,
    .call_id = {"toolResult", "toolUseId"},
    .visit = visit_result};

}  // namespace

std::optional<std::string> BedrockShaper::resolver(const json::Value& request) const {
  const json::Value* config = request.find("toolConfig");
  if (!config) return std::nullopt;
  return shape::detail::find_resolver(array_at(*config, "tools"), tool_spec);
}

std::optional<std::string> BedrockShaper::latest_query(const json::Value& request) const {
  const json::Array* messages = array_at(request, "messages");
  if (!messages) return std::nullopt;
  std::vector<std::string_view> texts;
  for (std::size_t i = messages->size(); i-- > 0;) {
    const json::Value& m = (*messages)[i];
    if (!is_string(m.find("role"), "user")) continue;
    // Converse contents are always arrays; a string content is skipped.
    const json::Array* parts = array_at(m, "content");
    if (!parts) continue;
    texts.clear();
    for (const json::Value& part : *parts)
      if (const auto t = string_at(part, "text")) texts.push_back(*t);
    if (auto q = shape::detail::non_blank_join(texts)) return q;
  }
  return std::nullopt;
}

ExemptIds BedrockShaper::exempt_ids(const json::Value& request, std::string_view resolver) const {
  return shape::detail::exempt_ids(request, resolver, kCalls);
}

void BedrockShaper::rewrite_tool_outputs(json::Value& request, const ExemptIds& exempt,
                                         const OutputRewriter& rewrite) const {
  shape::detail::rewrite_tool_outputs(request, exempt, rewrite, kOutputs);
}

}  // namespace hv
