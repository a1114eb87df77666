/*
 * Adapts OpenAI Chat Completions requests to the shared shaping helpers. The resolver is sought
 * among "tools" entries through function_tool. Calls come from the "tool_calls" of assistant-role
 * messages, named under "function" and identified by "id". Each result is a whole message of role
 * "tool", tied back through "tool_call_id", and its "content" goes to visit_content restricted to
 * "text" parts.
 */
#include "rewrite/shape_openai_chat.h"

namespace hv {
namespace {

using shape::detail::array_at;
using shape::detail::string_at;

// A function tool: {"type": "function", "function": {"name", "description"}}.
std::optional<shape::detail::ToolFields> function_tool(const json::Value& tool) noexcept {
  const json::Value* function = tool.find("function");
  // A tool without a "function" object still yields fields, both empty, rather than std::nullopt.
  // A missing name or description likewise becomes an empty string.
  if (!function) return shape::detail::ToolFields{};
  return shape::detail::ToolFields{string_at(*function, "name").value_or(""),
                                   string_at(*function, "description").value_or("")};
}

constexpr std::string_view kTextTypes[] = {"text"};

void visit_message(json::Value& message, std::uint32_t age, const OutputRewriter& rewrite) {
  shape::detail::visit_content(message, "content", age, rewrite, kTextTypes);
}

// Calls in the "tool_calls" of assistant messages; each output is a message
// of role "tool".
constexpr shape::detail::ToolCalls kCalls{
    .sites = {.list = "messages", .element = {"role", "assistant"}, .parts = "tool_calls", .item = {}},
    .name = {"function", "name"},
    .id = {{}, "id"}};
// With no parts key, the matched item is the message itself, so visit_message receives the whole
// role-"tool" message.
constexpr shape::detail::ToolOutputs kOutputs{
    .sites = {.list = "messages", .element = {}, .parts = {}, .item = {"role", "tool"}},
    .later_turn = shape::is_assistant,
    .call_id = {{}, "tool_call_id"},
    .visit = visit_message};

}  // namespace

std::optional<std::string> OpenAiShaper::resolver(const json::Value& request) const {
  return shape::detail::find_resolver(array_at(request, "tools"), function_tool);
}

std::optional<std::string> OpenAiShaper::latest_query(const json::Value& request) const {
  return shape::latest_message_query(request);
}

ExemptIds OpenAiShaper::exempt_ids(const json::Value& request, std::string_view resolver) const {
  return shape::detail::exempt_ids(request, resolver, kCalls);
}

void OpenAiShaper::rewrite_tool_outputs(json::Value& request, const ExemptIds& exempt,
                                        const OutputRewriter& rewrite) const {
  shape::detail::rewrite_tool_outputs(request, exempt, rewrite, kOutputs);
}

}  // namespace hv
