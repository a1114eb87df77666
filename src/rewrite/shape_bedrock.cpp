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

// The text of a toolResult whose content is exactly one element with a
// string "text"; any other content (JSON, images, several elements) is not
// a tool output this shaper rewrites.
std::optional<std::string_view> single_text(const json::Value& tool_result) noexcept {
  const json::Array* content = array_at(tool_result, "content");
  if (!content || content->size() != 1) return std::nullopt;
  return string_at((*content)[0], "text");
}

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
  ExemptIds ids;
  const json::Array* messages = array_at(request, "messages");
  if (!messages) return ids;
  for (const json::Value& m : *messages) {
    const json::Array* content = array_at(m, "content");
    if (!content) continue;
    for (const json::Value& part : *content) {
      const json::Value* use = part.find("toolUse");
      if (!use || !is_string(use->find("name"), resolver)) continue;
      if (const auto id = string_at(*use, "toolUseId")) ids.emplace(*id);
    }
  }
  return ids;
}

void BedrockShaper::rewrite_tool_outputs(json::Value& request, const ExemptIds& exempt,
                                         const OutputRewriter& rewrite) const {
  json::Array* messages = array_at(request, "messages");
  if (!messages) return;
  const std::vector<std::uint32_t> ages = shape::turns_after(*messages);
  for (std::size_t i = 0; i < messages->size(); ++i) {
    json::Array* content = array_at((*messages)[i], "content");
    if (!content) continue;
    for (json::Value& part : *content) {
      json::Value* result = part.find("toolResult");
      if (!result || shape::detail::exempt(*result, "toolUseId", exempt)) continue;
      const auto text = single_text(*result);
      if (!text) continue;
      std::optional<std::string> replacement = rewrite(*text, ages[i]);
      if (!replacement) continue;
      // The element becomes {"text": replacement}; its other keys go.
      json::Object element;
      element.append_unique(json::Str("text"), json::Value::string(*replacement));
      json::Array elements;
      elements.push_back(json::Value(std::move(element)));
      *result->find("content") = json::Value(std::move(elements));
    }
  }
}

}  // namespace hv
