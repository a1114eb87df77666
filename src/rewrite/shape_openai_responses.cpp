#include "rewrite/shape_openai_responses.h"

namespace hv {
namespace {

using shape::detail::array_at;
using shape::detail::is_string;
using shape::detail::string_at;

// Only function tools can be the resolver; built-in tools (web search, file
// search, ...) have no name of their own.
std::optional<shape::detail::ToolFields> function_tool(const json::Value& tool) noexcept {
  if (!is_string(tool.find("type"), "function")) return std::nullopt;
  return shape::detail::ToolFields{string_at(tool, "name").value_or(""), string_at(tool, "description").value_or("")};
}

// An item that opens a later turn: a function call or an assistant message.
bool later_turn(const json::Value& item) noexcept {
  return is_string(item.find("type"), "function_call") || shape::is_assistant(item);
}

// Text parts of a function_call_output array; images and files are not.
constexpr std::string_view kTextTypes[] = {"input_text", "output_text", "text"};

void visit_output(json::Value& item, std::uint32_t age, const OutputRewriter& rewrite) {
  shape::detail::visit_content(item, "output", age, rewrite, kTextTypes);
}

// "function_call" and "function_call_output" items of "input".
constexpr shape::detail::ToolCalls kCalls{
    .sites = {.list = "input", .element = {}, .parts = {}, .item = {"type", "function_call"}},
    .name = {{}, "name"},
    .id = {{}, "call_id"}};
constexpr shape::detail::ToolOutputs kOutputs{
    .sites = {.list = "input", .element = {}, .parts = {}, .item = {"type", "function_call_output"}},
    .later_turn = later_turn,
    .call_id = {{}, "call_id"},
    .visit = visit_output};

}  // namespace

std::optional<std::string> ResponsesShaper::resolver(const json::Value& request) const {
  return shape::detail::find_resolver(array_at(request, "tools"), function_tool);
}

std::optional<std::string> ResponsesShaper::latest_query(const json::Value& request) const {
  const json::Array* items = array_at(request, "input");
  if (!items) return std::nullopt;
  std::vector<std::string_view> texts;
  for (std::size_t i = items->size(); i-- > 0;) {
    const json::Value& item = (*items)[i];
    if (!is_string(item.find("role"), "user")) continue;
    texts.clear();
    if (const auto s = string_at(item, "content")) {
      texts.push_back(*s);
    } else if (const json::Array* parts = array_at(item, "content")) {
      // Any part with a string "text" counts, whatever its "type".
      for (const json::Value& part : *parts)
        if (const auto t = string_at(part, "text")) texts.push_back(*t);
    }
    if (auto q = shape::detail::non_blank_join(texts)) return q;
  }
  return std::nullopt;
}

ExemptIds ResponsesShaper::exempt_ids(const json::Value& request, std::string_view resolver) const {
  return shape::detail::exempt_ids(request, resolver, kCalls);
}

void ResponsesShaper::rewrite_tool_outputs(json::Value& request, const ExemptIds& exempt,
                                           const OutputRewriter& rewrite) const {
  shape::detail::rewrite_tool_outputs(request, exempt, rewrite, kOutputs);
}

}  // namespace hv
