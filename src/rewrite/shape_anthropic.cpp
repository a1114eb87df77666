/*
 * Adapts Anthropic Messages requests to the shared shaping helpers: each method forwards to a
 * shape or shape::detail routine, handing over fixed descriptions of where tool traffic sits.
 * Calls are "tool_use" parts of any message's "content", named by "name" and identified by "id";
 * results are "tool_result" parts tied back through "tool_use_id". rewrite_tool_outputs takes an
 * ExemptIds set of the kind exempt_ids returns.
 */
#include "rewrite/shape_anthropic.h"

namespace hv {
namespace {

// The part types that visit_content is told to treat as text inside a tool result.
constexpr std::string_view kTextTypes[] = {"text"};

void visit_result(json::Value& part, std::uint32_t age, const OutputRewriter& rewrite) {
  shape::detail::visit_content(part, "content", age, rewrite, kTextTypes);
}

// "tool_use" and "tool_result" parts of any message's "content".
constexpr shape::detail::ToolCalls kCalls{
    .sites = {.list = "messages", .element = {}, .parts = "content", .item = {"type", "tool_use"}},
    .name = {{}, "name"},
    .id = {{}, "id"}};
// An assistant message counts as the start of a later turn.
constexpr shape::detail::ToolOutputs kOutputs{
    .sites = {.list = "messages", .element = {}, .parts = "content", .item = {"type", "tool_result"}},
    .later_turn = shape::is_assistant,
    .call_id = {{}, "tool_use_id"},
    .visit = visit_result};

}  // namespace

std::optional<std::string> AnthropicShaper::resolver(const json::Value& request) const {
  return shape::sense_resolver(request);
}

std::optional<std::string> AnthropicShaper::latest_query(const json::Value& request) const {
  return shape::latest_message_query(request);
}

ExemptIds AnthropicShaper::exempt_ids(const json::Value& request, std::string_view resolver) const {
  return shape::detail::exempt_ids(request, resolver, kCalls);
}

void AnthropicShaper::rewrite_tool_outputs(json::Value& request, const ExemptIds& exempt,
                                           const OutputRewriter& rewrite) const {
  shape::detail::rewrite_tool_outputs(request, exempt, rewrite, kOutputs);
}

}  // namespace hv
