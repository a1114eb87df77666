#include "rewrite/shape_openai_chat.h"

namespace hv {
namespace {

using shape::detail::array_at;
using shape::detail::is_string;
using shape::detail::string_at;

// A function tool: {"type": "function", "function": {"name", "description"}}.
std::optional<shape::detail::ToolFields> function_tool(const json::Value& tool) noexcept {
  const json::Value* function = tool.find("function");
  if (!function) return shape::detail::ToolFields{};
  return shape::detail::ToolFields{string_at(*function, "name").value_or(""),
                                   string_at(*function, "description").value_or("")};
}

constexpr std::string_view kTextTypes[] = {"text"};

}  // namespace

std::optional<std::string> OpenAiShaper::resolver(const json::Value& request) const {
  return shape::detail::find_resolver(array_at(request, "tools"), function_tool);
}

std::optional<std::string> OpenAiShaper::latest_query(const json::Value& request) const {
  return shape::latest_message_query(request);
}

ExemptIds OpenAiShaper::exempt_ids(const json::Value& request, std::string_view resolver) const {
  ExemptIds ids;
  const json::Array* messages = array_at(request, "messages");
  if (!messages) return ids;
  for (const json::Value& m : *messages) {
    if (!shape::is_assistant(m)) continue;
    const json::Array* calls = array_at(m, "tool_calls");
    if (!calls) continue;
    for (const json::Value& call : *calls) {
      const json::Value* function = call.find("function");
      if (!function || !is_string(function->find("name"), resolver)) continue;
      if (const auto id = string_at(call, "id")) ids.emplace(*id);
    }
  }
  return ids;
}

void OpenAiShaper::rewrite_tool_outputs(json::Value& request, const ExemptIds& exempt,
                                        const OutputRewriter& rewrite) const {
  json::Array* messages = array_at(request, "messages");
  if (!messages) return;
  const std::vector<std::uint32_t> ages = shape::turns_after(*messages);
  for (std::size_t i = 0; i < messages->size(); ++i) {
    json::Value& m = (*messages)[i];
    if (!is_string(m.find("role"), "tool")) continue;
    if (shape::detail::exempt(m, "tool_call_id", exempt)) continue;
    shape::detail::visit_content(m, "content", ages[i], rewrite, kTextTypes);
  }
}

}  // namespace hv
