#include "rewrite/shape_anthropic.h"

namespace hv {
namespace {

using shape::detail::array_at;
using shape::detail::is_string;

constexpr std::string_view kTextTypes[] = {"text"};

}  // namespace

std::optional<std::string> AnthropicShaper::resolver(const json::Value& request) const {
  return shape::sense_resolver(request);
}

std::optional<std::string> AnthropicShaper::latest_query(const json::Value& request) const {
  return shape::latest_message_query(request);
}

ExemptIds AnthropicShaper::exempt_ids(const json::Value& request, std::string_view resolver) const {
  ExemptIds ids;
  const json::Array* messages = array_at(request, "messages");
  if (!messages) return ids;
  for (const json::Value& m : *messages) {
    const json::Array* content = array_at(m, "content");
    if (!content) continue;
    for (const json::Value& part : *content) {
      if (!is_string(part.find("type"), "tool_use") || !is_string(part.find("name"), resolver)) continue;
      if (const auto id = shape::detail::string_at(part, "id")) ids.emplace(*id);
    }
  }
  return ids;
}

void AnthropicShaper::rewrite_tool_outputs(json::Value& request, const ExemptIds& exempt,
                                           const OutputRewriter& rewrite) const {
  json::Array* messages = array_at(request, "messages");
  if (!messages) return;
  const std::vector<std::uint32_t> ages = shape::turns_after(*messages);
  for (std::size_t i = 0; i < messages->size(); ++i) {
    json::Array* content = array_at((*messages)[i], "content");
    if (!content) continue;
    for (json::Value& part : *content) {
      if (!is_string(part.find("type"), "tool_result")) continue;
      if (shape::detail::exempt(part, "tool_use_id", exempt)) continue;
      shape::detail::visit_content(part, "content", ages[i], rewrite, kTextTypes);
    }
  }
}

}  // namespace hv
