/*
 * Checks how requests are shaped per dialect: shape::pick_shaper chooses a shaper from the
 * request's layout, and that shaper then finds the resolver tool, the newest user query, the call
 * ids exempt from rewriting, and the tool outputs it visits and writes back. Most tests are tables
 * of JSON requests parsed with test::parse, each row run through the shaper that pick_shaper
 * returns, so a row also relies on the request being sent to the intended dialect. dialect_of
 * names the chosen shaper, and visit_all drives rewrite_tool_outputs with a callback that records
 * each visit and can replace it. shape::turns_after is checked both on a small list and against a
 * brute-force count.
 */
#include "rewrite/shape.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "json/writer.h"
#include "rewrite/shape_anthropic.h"
#include "rewrite/shape_bedrock.h"
#include "rewrite/shape_openai_chat.h"
#include "rewrite/shape_openai_responses.h"
#include "support/support.h"

using namespace hv;

namespace {

using test::parse;

// Tries each concrete shaper type in turn with dynamic_cast and returns the first that matches; a
// shaper of any other type yields "?", which no table row expects, so it shows up as a failure.
std::string dialect_of(const RequestShaper& s) {
  if (dynamic_cast<const AnthropicShaper*>(&s)) return "anthropic";
  if (dynamic_cast<const OpenAiShaper*>(&s)) return "chat";
  if (dynamic_cast<const ResponsesShaper*>(&s)) return "responses";
  if (dynamic_cast<const BedrockShaper*>(&s)) return "bedrock";
  return "?";
}

// Visits the outputs of a request, records (text, age) and replaces each by
// "R" + its visit number.
struct Visit {
  // The output as the shaper hands it to the callback: a plain string, or the JSON text of a
  // non-string value such as "null" or {"k":[1,2]}.
  std::string text;
  // The number passed with each output; the tables show it equals the count of later assistant
  // turns, e.g. 2 for a result followed by two assistant messages.
  std::uint32_t age;
  // Defaulted equality compares both fields, so EXPECT_EQ can compare whole vectors of visits with
  // the expected rows.
  friend bool operator==(const Visit&, const Visit&) = default;
};
// Returns visits in the order the shaper makes them; with replace on, the n-th visited output is
// replaced by "R" followed by n, so the third becomes "R3", which is what the expected
// after-requests contain.
std::vector<Visit> visit_all(json::Value& request, const ExemptIds& exempt, bool replace = true) {
  std::vector<Visit> seen;
  shape::pick_shaper(request)->rewrite_tool_outputs(
      request, exempt, [&](std::string_view text, std::uint32_t age) -> std::optional<std::string> {
        seen.push_back({std::string(text), age});
        // Returning nullopt asks the shaper to keep the output, which
        // NoReplacementLeavesTheRequestAsItWas relies on.
        if (!replace) return std::nullopt;
        return "R" + std::to_string(seen.size());
      });
  return seen;
}

// Lets gtest print a Visit as {text, age} in failure messages instead of raw bytes.
void PrintTo(const Visit& v, std::ostream* os) { *os << "{" << v.text << ", " << v.age << "}"; }

// Rows are checked in table order; the rows pin down the precedence, e.g. a message whose role is
// the string "tool" picks chat even with toolConfig present, and input decides only when messages
// is not an array.
TEST(PickShaper, FirstRuleThatApplies) {
  const struct {
    const char* request;
    const char* dialect;
  } cases[] = {
      {R"({"messages":[]})", "anthropic"},
      {R"({"messages":[],"toolConfig":{}})", "bedrock"},
      {R"({"messages":[{"role":"user","content":"hi"}]})", "anthropic"},
      // The role test comes before toolConfig.
      {R"({"toolConfig":{},"messages":[{"role":"user"},{"role":"tool","content":"x"}]})", "chat"},
      {R"({"toolConfig":null,"messages":[{"role":"user","content":[{"text":"hi"}]}]})", "bedrock"},
      {R"({"messages":[{"role":"user","content":[{"toolResult":{}}]}]})", "bedrock"},
      {R"({"messages":[{"role":"assistant","content":[{"text":"a"},{"toolUse":null}]}]})", "bedrock"},
      // A role that is not the string "tool", and tool parts inside a string.
      {R"({"messages":[{"role":["tool"]},{"role":"user","content":"toolResult"}]})", "anthropic"},
      // "input" decides only when "messages" is absent or not an array.
      {R"({"messages":[{"role":"user","content":"x"}],"input":[]})", "anthropic"},
      {R"({"messages":{},"input":[]})", "responses"},
      {R"({"input":[{"type":"message","role":"user","content":"x"}]})", "responses"},
      {R"({"input":"a string"})", "anthropic"},
      {R"([{"messages":[]}])", "anthropic"},
      {R"("text")", "anthropic"},
      {R"(null)", "anthropic"},
  };
  for (const auto& c : cases) {
    const json::Value request = parse(c.request);
    // Streaming the request text makes a failing row identifiable among the fifteen.
    EXPECT_EQ(dialect_of(*shape::pick_shaper(request)), c.dialect) << c.request;
  }
}

// The rows show that the name is compared with ASCII capitals lowered while the description is not
// lowered, and that a name without "resolve" never counts, whatever its description.
TEST(SenseResolver, ToolTest) {
  const struct {
    const char* name;
    const char* description;
    bool resolver;
  } cases[] = {
      {"halvorn_resolve", "", true},
      {"HALVORN_RESOLVE", "", true},
      {"mcp__Halvorn__ReSolve_marker", "", true},
      {"resolve", "reads <<hvload:...>> markers", true},
      {"RESOLVE_marker", "hvload", true},
      {"resolve", "reads HVLOAD markers", false},  // the description is not lowered
      {"halvorn", "hvload", false},                // no "resolve"
      {"halvorn_resolver", "", true},
      {"h_alvorn_resolve", "", false},
      {"", "hvload", false},
      // Only ASCII capitals are lowered; a non-ASCII letter stays itself.
      {"halvorn_RESOLV\xc3\x89", "", false},
  };
  // Both name and description are printed so a failing row is clear even when the name is empty.
  for (const auto& c : cases)
    EXPECT_EQ(shape::is_resolver_tool(c.name, c.description), c.resolver) << c.name << " / " << c.description;
}

// Each dialect looks for its tools in its own place; the result keeps the first matching tool's
// own capitals, and a missing, non-array or malformed tool list gives nullopt.
TEST(SenseResolver, EachDialectsToolList) {
  const struct {
    const char* request;
    std::optional<std::string> resolver;
  } cases[] = {
      // Anthropic: the first match, with its own capitals.
      {R"({"messages":[],"tools":[{"name":"read_file"},{"name":"Halvorn_Resolve"},{"name":"halvorn_resolve"}]})",
       "Halvorn_Resolve"},
      {R"({"messages":[],"tools":[{"name":"resolve","description":"Reads hvload markers"}]})", "resolve"},
      {R"({"messages":[],"tools":[{"name":"resolve","description":"Reads HVLOAD markers"}]})", std::nullopt},
      {R"({"messages":[],"tools":[{"name":7},{"description":"halvorn_resolve"},"halvorn_resolve"]})", std::nullopt},
      {R"({"messages":[],"tools":[]})", std::nullopt},
      {R"({"messages":[],"tools":{"name":"halvorn_resolve"}})", std::nullopt},
      // OpenAI Chat: the tool's "function".
      {R"({"messages":[{"role":"tool"}],"tools":[{"type":"function","name":"halvorn_resolve"},)"
       R"({"type":"function","function":{"name":"resolve_marker","description":"hvload"}}]})",
       "resolve_marker"},
      // Responses: function tools only, name on the tool itself.
      {R"({"input":[],"tools":[{"type":"mcp","name":"halvorn_resolve"},{"type":"function","name":"HalvornResolve"}]})",
       "HalvornResolve"},
      {R"({"input":[],"tools":[{"type":"web_search","name":"halvorn_resolve"}]})", std::nullopt},
      // Bedrock: toolConfig.tools[].toolSpec.
      {R"({"messages":[],"toolConfig":{"tools":[{"toolSpec":{"name":"x"}},{"toolSpec":{"name":"halvorn_resolve"}}]}})",
       "halvorn_resolve"},
      {R"({"messages":[],"toolConfig":{"tools":[{"name":"halvorn_resolve"}]}})", std::nullopt},
  };
  for (const auto& c : cases) {
    const json::Value request = parse(c.request);
    // pick_shaper runs first, so each row also depends on the request reaching the intended
    // dialect; the chat row needs a tool message for that, the Responses rows need input.
    EXPECT_EQ(shape::pick_shaper(request)->resolver(request), c.resolver) << c.request;
  }
  // sense_resolver is the Anthropic search on any request.
  EXPECT_EQ(shape::sense_resolver(parse(R"({"tools":[{"name":"halvorn_resolve"}]})")), "halvorn_resolve");
}

TEST(LatestQuery, NewestNonBlankUserText) {
  const struct {
    const char* request;
    // nullopt when no user message carries text, including a role of "User", since the role test
    // is case sensitive.
    std::optional<std::string> query;
  } cases[] = {
      // Anthropic: the newest user message is blank, the older one is kept
      // with its white space; tool_result parts carry no words.
      {R"({"messages":[{"role":"user","content":"  which disk is full?\n"},{"role":"assistant","content":"ok"},)"
       R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t","content":"x"},)"
       R"({"type":"text","text":" \u3000\n"}]}]})",
       "  which disk is full?\n"},
      {R"({"messages":[{"role":"user","content":[{"type":"text","text":"a"},{"type":"image"},)"
       R"({"type":"text","text":"b"},{"text":"untyped"}]}]})",
       "a b"},
      {R"({"messages":[{"role":"User","content":"x"},{"role":"user","content":7}]})", std::nullopt},
      {R"({"messages":[{"role":"assistant","content":"x"}]})", std::nullopt},
      // OpenAI Chat reads the same way.
      {R"({"messages":[{"role":"user","content":"q1"},{"role":"tool","content":"out"}]})", "q1"},
      // Responses: any part with a string "text", whatever its type.
      {R"({"input":[{"role":"user","content":"old"},{"role":"user","content":[{"type":"input_text","text":"new"},)"
       R"({"type":"whatever","text":"part"}]},{"type":"function_call_output","output":"x"}]})",
       "new part"},
      // Bedrock: only array contents count.
      {R"({"toolConfig":{},"messages":[{"role":"user","content":[{"text":"older"}]},)"
       R"({"role":"user","content":"string content is skipped"}]})",
       "older"},
      {R"({"toolConfig":{},"messages":[{"role":"user","content":[{"text":"x"},{"toolResult":{}},{"text":"y"}]}]})",
       "x y"},
  };
  for (const auto& c : cases) {
    const json::Value request = parse(c.request);
    // Each row calls latest_query on the shaper that pick_shaper returns for that request.
    EXPECT_EQ(shape::pick_shaper(request)->latest_query(request), c.query) << c.request;
  }
}

// Only calls named exactly "halvorn_resolve" with a string id count; "Halvorn_Resolve" and the
// numeric id 7 are left out. The Anthropic row keeps "c" from a user message, the chat row drops
// it, and Responses takes only call_id of function_call items.
TEST(ExemptIds, CallsToTheResolverByDialect) {
  const struct {
    const char* request;
    ExemptIds ids;
  } cases[] = {
      {R"({"messages":[{"role":"assistant","content":[{"type":"tool_use","id":"a","name":"halvorn_resolve"},)"
       R"({"type":"tool_use","id":"b","name":"Halvorn_Resolve"},{"type":"tool_use","id":7,"name":"halvorn_resolve"}]},)"
       R"({"role":"user","content":[{"type":"tool_use","id":"c","name":"halvorn_resolve"}]}]})",
       {"a", "c"}},
      {R"({"messages":[{"role":"assistant","tool_calls":[{"id":"a","function":{"name":"halvorn_resolve"}},)"
       R"({"id":"b","function":{"name":"ls"}}]},{"role":"user","tool_calls":[{"id":"c","function":)"
       R"({"name":"halvorn_resolve"}}]},{"role":"tool","tool_call_id":"a","content":"x"}]})",
       {"a"}},
      {R"({"input":[{"type":"function_call","call_id":"a","name":"halvorn_resolve"},)"
       R"({"type":"function_call","id":"b","name":"halvorn_resolve"},{"type":"custom","call_id":"c","name":"halvorn_resolve"}]})",
       {"a"}},
      {R"({"toolConfig":{},"messages":[{"role":"assistant","content":[{"toolUse":{"toolUseId":"a","name":"halvorn_resolve"}},)"
       R"({"toolUse":{"toolUseId":"b","name":"other"}}]}]})",
       {"a"}},
  };
  for (const auto& c : cases) {
    const json::Value request = parse(c.request);
    // The resolver name is passed in, so matching is against this exact string rather than the
    // tool test of is_resolver_tool.
    EXPECT_EQ(shape::pick_shaper(request)->exempt_ids(request, "halvorn_resolve"), c.ids) << c.request;
  }
}

// Each message's age is the number of assistant messages after it.
TEST(TurnsAfter, OneBackwardPassGivesLaterAssistantCounts) {
  // user(tool result), assistant, user, assistant: the result is 2 turns old.
  const json::Value m =
      parse(R"([{"role":"user"},{"role":"assistant"},{"role":"user"},{"role":"assistant"},7,{"role":"Assistant"}])");
  // Index 0 sees assistants at 1 and 3, giving 2; index 3 gives 0 because neither the number 7 nor
  // role "Assistant" counts as an assistant.
  EXPECT_EQ(shape::turns_after(m.array_items()), (std::vector<std::uint32_t>{2, 1, 1, 0, 0, 0}));
  // An empty list gives an empty result rather than failing.
  EXPECT_TRUE(shape::turns_after(parse("[]").array_items()).empty());

  // Against the definition, on a longer pseudo-random conversation.
  json::Array long_list;
  // A fixed seed with a linear congruential step makes the 500-message list the same on every run.
  std::uint32_t x = 12345;
  for (int i = 0; i < 500; ++i) {
    x = x * 1103515245u + 12345u;
    // The upper bits select assistant when they are a multiple of three, so about a third of the
    // messages are assistant turns.
    long_list.push_back(parse((x >> 16) % 3 == 0 ? R"({"role":"assistant"})" : R"({"role":"user"})"));
  }
  const std::vector<std::uint32_t> ages = shape::turns_after(long_list);
  // The quadratic recount, about 125,000 checks for 500 messages, is the plain definition the
  // single backward pass must match at every index.
  for (std::size_t i = 0; i < long_list.size(); ++i) {
    std::uint32_t later = 0;
    for (std::size_t j = i + 1; j < long_list.size(); ++j) later += shape::is_assistant(long_list[j]);
    // ASSERT stops at the first mismatch so one error does not flood the log with 500 failures.
    ASSERT_EQ(ages[i], later) << i;
  }
}

// Outputs visited, their texts and ages, and the request after write-back,
// one row per dialect rule.
TEST(RewriteToolOutputs, VisitsAndWritesBackByDialect) {
  // name labels the row, visits are the expected (text, age) pairs in order, and after is the
  // whole request expected once every visit is replaced by "R" and its number.
  const struct {
    const char* name;
    const char* request;
    std::vector<Visit> visits;
    const char* after;
  } cases[] = {
      {"anthropic: string, null, any JSON value; no content is not visited; exempt stays",
       R"({"messages":[{"role":"user","content":[{"type":"tool_result","tool_use_id":"a","content":"out a"},)"
       R"({"type":"tool_result","tool_use_id":"b","content":null},{"type":"tool_result","tool_use_id":"c"},)"
       R"({"type":"tool_result","tool_use_id":"x","content":"resolved"},{"type":"tool_result","content":{"k":[1,2]}}]},)"
       R"({"role":"assistant","content":"ok"},{"role":"user","content":"next"},{"role":"assistant","content":"ok"}]})",
       {{"out a", 2}, {"null", 2}, {R"({"k":[1,2]})", 2}},
       R"({"messages":[{"role":"user","content":[{"type":"tool_result","tool_use_id":"a","content":"R1"},)"
       R"({"type":"tool_result","tool_use_id":"b","content":"R2"},{"type":"tool_result","tool_use_id":"c"},)"
       R"({"type":"tool_result","tool_use_id":"x","content":"resolved"},{"type":"tool_result","content":"R3"}]},)"
       R"({"role":"assistant","content":"ok"},{"role":"user","content":"next"},{"role":"assistant","content":"ok"}]})"},
      {"anthropic: an array of text parts becomes a string; an image part keeps the array",
       R"({"messages":[{"role":"user","content":[{"type":"tool_result","tool_use_id":"a","content":)"
       R"([{"type":"text","text":"one"},{"type":"text","text":"two"}]},{"type":"tool_result","tool_use_id":"b","content":)"
       R"([{"type":"text","text":"see"},{"type":"image","source":{"type":"base64","data":"iVBORw0KGgo="}}]}]}]})",
       {{R"([{"type":"text","text":"one"},{"type":"text","text":"two"}])", 0}},
       R"({"messages":[{"role":"user","content":[{"type":"tool_result","tool_use_id":"a","content":"R1"},)"
       R"({"type":"tool_result","tool_use_id":"b","content":)"
       R"([{"type":"text","text":"see"},{"type":"image","source":{"type":"base64","data":"iVBORw0KGgo="}}]}]}]})"},
      {"anthropic: one text part hands over its text, not the wrapper's JSON",
       R"({"messages":[{"role":"user","content":[{"type":"tool_result","tool_use_id":"a","content":)"
       R"([{"type":"text","text":"[1,2]"}]},{"type":"tool_result","tool_use_id":"b","content":[{"type":"text","text":""}]},)"
       R"({"type":"tool_result","tool_use_id":"x","content":[{"type":"text","text":"X"}]}]}]})",
       {{"[1,2]", 0}, {"", 0}},
       R"({"messages":[{"role":"user","content":[{"type":"tool_result","tool_use_id":"a","content":"R1"},)"
       R"({"type":"tool_result","tool_use_id":"b","content":"R2"},)"
       R"({"type":"tool_result","tool_use_id":"x","content":[{"type":"text","text":"X"}]}]}]})"},
      {"chat: one text part hands over its text; a Responses text type is not a Chat one",
       R"({"messages":[{"role":"tool","tool_call_id":"a","content":[{"type":"text","text":"A"}]},)"
       R"({"role":"tool","tool_call_id":"b","content":[{"type":"input_text","text":"B"}]}]})",
       {{"A", 0}},
       R"({"messages":[{"role":"tool","tool_call_id":"a","content":"R1"},)"
       R"({"role":"tool","tool_call_id":"b","content":[{"type":"input_text","text":"B"}]}]})"},
      {"responses: one text part of any of its text types hands over its text",
       R"({"input":[{"type":"function_call_output","call_id":"a","output":[{"type":"input_text","text":"A"}]},)"
       R"({"type":"function_call_output","call_id":"b","output":[{"type":"output_text","text":"B"}]},)"
       R"({"type":"function_call_output","call_id":"c","output":[{"type":"input_text","text":"C1"},)"
       R"({"type":"input_text","text":"C2"}]}]})",
       {{"A", 0}, {"B", 0}, {R"([{"type":"input_text","text":"C1"},{"type":"input_text","text":"C2"}])", 0}},
       R"({"input":[{"type":"function_call_output","call_id":"a","output":"R1"},)"
       R"({"type":"function_call_output","call_id":"b","output":"R2"},)"
       R"({"type":"function_call_output","call_id":"c","output":"R3"}]})"},
      {"chat: tool messages; exempt by tool_call_id",
       R"({"messages":[{"role":"assistant","tool_calls":[]},{"role":"tool","tool_call_id":"a","content":"A"},)"
       R"({"role":"tool","tool_call_id":"x","content":"X"},{"role":"tool","tool_call_id":"b","content":{"k":1}},)"
       R"({"role":"tool","tool_call_id":"d","content":[1]},{"role":"assistant","content":"done"},)"
       R"({"role":"tool","tool_call_id":"c"}]})",
       {{"A", 1}, {R"({"k":1})", 1}},
       R"({"messages":[{"role":"assistant","tool_calls":[]},{"role":"tool","tool_call_id":"a","content":"R1"},)"
       R"({"role":"tool","tool_call_id":"x","content":"X"},{"role":"tool","tool_call_id":"b","content":"R2"},)"
       R"({"role":"tool","tool_call_id":"d","content":[1]},{"role":"assistant","content":"done"},)"
       R"({"role":"tool","tool_call_id":"c"}]})"},
      {"responses: outputs aged by later calls and assistant items",
       R"({"input":[{"type":"function_call_output","call_id":"a","output":"A"},{"type":"function_call","call_id":"b"},)"
       R"({"type":"message","role":"assistant","content":"m"},{"type":"function_call_output","call_id":"x","output":"X"},)"
       R"({"type":"function_call_output","call_id":"b","output":[{"type":"input_text","text":"t"},)"
       R"({"type":"input_image","image_url":"data:image/png;base64,AAAA"}]},{"type":"function_call_output","call_id":"c"}]})",
       {{"A", 2}},
       R"({"input":[{"type":"function_call_output","call_id":"a","output":"R1"},{"type":"function_call","call_id":"b"},)"
       R"({"type":"message","role":"assistant","content":"m"},{"type":"function_call_output","call_id":"x","output":"X"},)"
       R"({"type":"function_call_output","call_id":"b","output":[{"type":"input_text","text":"t"},)"
       R"({"type":"input_image","image_url":"data:image/png;base64,AAAA"}]},{"type":"function_call_output","call_id":"c"}]})"},
      {"bedrock: one text element only; the element loses its other keys",
       R"({"toolConfig":{},"messages":[{"role":"user","content":[{"toolResult":{"toolUseId":"a","content":)"
       R"([{"text":"A","extra":1}],"status":"success"}},{"toolResult":{"toolUseId":"b","content":[{"text":"B1"},{"text":"B2"}]}},)"
       R"({"toolResult":{"toolUseId":"c","content":[{"json":{"k":1}}]}},{"toolResult":{"toolUseId":"x","content":[{"text":"X"}]}}]},)"
       R"({"role":"assistant","content":[{"text":"ok"}]}]})",
       {{"A", 1}},
       R"({"toolConfig":{},"messages":[{"role":"user","content":[{"toolResult":{"toolUseId":"a","content":)"
       R"([{"text":"R1"}],"status":"success"}},{"toolResult":{"toolUseId":"b","content":[{"text":"B1"},{"text":"B2"}]}},)"
       R"({"toolResult":{"toolUseId":"c","content":[{"json":{"k":1}}]}},{"toolResult":{"toolUseId":"x","content":[{"text":"X"}]}}]},)"
       R"({"role":"assistant","content":[{"text":"ok"}]}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value request = parse(c.request);
    // Every row exempts id "x", which is why each table carries an "x" output that must stay
    // unchanged and unvisited.
    EXPECT_EQ(visit_all(request, ExemptIds{"x"}), c.visits);
    // Both sides go through parse and to_string so key order and spacing do not affect the
    // comparison.
    EXPECT_EQ(json::to_string(request), json::to_string(parse(c.after)));
  }
}

// An output that is an array of text parts, one of them carrying a key
// beside its type and text (a cache breakpoint, citations) or lacking its
// type. The fault: such an array was visited and written back as one
// string, and the key was lost; it is now left as it is. The same part
// without the key is visited.
TEST(RewriteToolOutputsRegression, KeyBesideATextPartWasLost) {
  // Each request is split around one content part, so any part from the second table can be
  // inserted into any dialect.
  const struct {
    const char* dialect;
    const char* before;  // the request up to the part, then after it
    const char* after;
  } requests[] = {
      {"anthropic", R"({"messages":[{"role":"user","content":[{"type":"tool_result","tool_use_id":"a","content":[)",
       "]}]}]}"},
      {"chat", R"({"messages":[{"role":"tool","tool_call_id":"a","content":[)", "]}]}"},
      {"responses", R"({"input":[{"type":"function_call_output","call_id":"a","output":[)", "]}]}"},
  };
  const struct {
    const char* part;
    // plain marks the one part form expected to be visited; the others carry an extra key or lack
    // their type and must be left untouched.
    bool plain;
  } parts[] = {
      {R"({"type":"text","text":"t"})", true},
      {R"({"type":"text","text":"t","cache_control":{"type":"ephemeral"}})", false},
      {R"({"type":"text","text":"t","citations":[]})", false},
      {R"({"text":"t"})", false},
  };
  // Three dialects by four parts gives twelve requests, each built and checked separately.
  for (const auto& r : requests) {
    for (const auto& p : parts) {
      const std::string text = std::string(r.before) + p.part + r.after;
      json::Value request = parse(text);
      // Checking the dialect first ensures a count of zero comes from the part's form and not from
      // the request being read as another dialect.
      ASSERT_EQ(dialect_of(*shape::pick_shaper(request)), r.dialect) << text;
      // A plain part is visited once; every other form is not visited at all.
      EXPECT_EQ(visit_all(request, {}).size(), p.plain ? 1u : 0u) << text;
      if (!p.plain) {
        // An unvisited request must come back identical, so the extra key such as cache_control or
        // citations survives.
        EXPECT_EQ(json::to_string(request), json::to_string(parse(text)));
      }
    }
  }
}

// A single text part would be visited as its text; when the callback declines, the array form must
// stay rather than be turned into a string.
TEST(RewriteToolOutputs, NoReplacementLeavesTheRequestAsItWas) {
  const char* text =
      R"({"messages":[{"role":"user","content":[{"type":"tool_result","tool_use_id":"a","content":[{"type":"text","text":"t"}]}]}]})";
  json::Value request = parse(text);
  // Exactly one visit shows the output was offered, so an unchanged request is not just from the
  // output being skipped.
  EXPECT_EQ(visit_all(request, {}, /*replace=*/false).size(), 1u);
  EXPECT_EQ(json::to_string(request), json::to_string(parse(text)));
}

}  // namespace
