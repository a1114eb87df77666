// The encoder interfaces the engine holds: lossless transforms of JSON
// values, and whole-text proposers (the host codec).
//
// Wires and decoded values are the caller's; ids are static texts. Transforms
// and text encoders hold no state, so any number of threads may call one at
// once; a TextProposer must allow that too (engines call it from any thread).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/tokens.h"
#include "json/value.h"

namespace hv {

// A wire and the value it decodes back to under its transform's own decoder.
struct Encoded {
  std::string wire;
  // Null when decodes_to_source is set.
  json::Value decoded;
  // Set by try_encode_checked for a wire that was found, while it was read
  // back, to decode to the very value it was encoded from.
  bool decodes_to_source = false;
};

// A built-in lossless encoder of JSON values. Implementations hold no state:
// one object serves any number of engines and threads at once.
class Transform {
 public:
  virtual ~Transform() = default;
  // Returns the transform id ("columnar", "norm", "nested", "doc").
  virtual std::string_view id() const = 0;
  // Returns the wire and its decoded value, or nothing when the transform
  // does not apply to v. A transform that chooses between encodings by
  // their size measures them with `counter` (the engine passes the counter
  // of the call); the others do not read it.
  virtual std::optional<Encoded> try_encode(const json::Value& v, const TokenCounter& counter) const = 0;
  // Returns what try_encode returns, the same wire or nothing, except that
  // a wire that decodes back to v itself may come without its decoded value
  // (`decoded` left null, `decodes_to_source` set). The built-in transforms
  // compare with v as they read the wire back, so the engine never holds a
  // second tree of the input; this default calls try_encode.
  virtual std::optional<Encoded> try_encode_checked(const json::Value& v, const TokenCounter& counter) const {
    return try_encode(v, counter);
  }
  // Returns false when admission must also check that re-encoding the
  // decoded value reproduces the wire.
  virtual bool trusted() const = 0;
};

// A built-in encoder of whole non-JSON texts: the wire, already decoded back
// to the text byte for byte, or nothing when it does not apply.
struct TextEncoder {
  std::string_view id;  // "grouped", "tree", "lock"
  std::optional<std::string> (*encode)(std::string_view text);
};

// An encoder of whole non-JSON texts, supplied from outside.
class TextProposer {
 public:
  virtual ~TextProposer() = default;
  virtual std::string_view id() const = 0;
  virtual std::optional<std::string> encode(std::string_view text) const = 0;
  virtual std::optional<std::string> decode(std::string_view text) const = 0;
};

// The host codec as a proposer: two owned callables, id "custom".
class CallbackProposer final : public TextProposer {
 public:
  using Fn = std::function<std::optional<std::string>(std::string_view)>;
  CallbackProposer(Fn encode, Fn decode) : encode_(std::move(encode)), decode_(std::move(decode)) {}
  std::string_view id() const override { return "custom"; }
  std::optional<std::string> encode(std::string_view text) const override { return encode_(text); }
  std::optional<std::string> decode(std::string_view text) const override { return decode_(text); }

 private:
  Fn encode_;
  Fn decode_;
};

}  // namespace hv
