// The shaper of OpenAI Responses requests: an "input" list of items, calls as
// "function_call" items and results as "function_call_output" items.
//
// Holds no state; ownership and threads as for every shaper (shape.h).
#pragma once

#include "rewrite/shape.h"

namespace hv {

class ResponsesShaper final : public RequestShaper {
 public:
  std::optional<std::string> resolver(const json::Value& request) const override;
  std::optional<std::string> latest_query(const json::Value& request) const override;
  ExemptIds exempt_ids(const json::Value& request, std::string_view resolver) const override;
  void rewrite_tool_outputs(json::Value& request, const ExemptIds& exempt,
                            const OutputRewriter& rewrite) const override;
};

}  // namespace hv
