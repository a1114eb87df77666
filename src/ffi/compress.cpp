#include "ffi/compress.h"

#include "engine/certificate.h"
#include "ffi/error.h"
#include "json/writer.h"

namespace hv::ffi {
namespace {

// Appends "key": after a comma unless it opens its object. Keys are plain
// ASCII, which the compact writer writes as they are.
void put_key(std::string& out, std::string_view key) {
  if (out.back() != '{') out.push_back(',');
  out.push_back('"');
  out.append(key).append("\":");
}

void put_number(std::string& out, std::string_view key, std::size_t n) {
  put_key(out, key);
  out.append(std::to_string(n));
}

void put_string(std::string& out, std::string_view key, std::string_view text) {
  put_key(out, key);
  json::write_string(text, out);
}

}  // namespace

Optimizer optimizer() { return optimizer(std::make_shared<Store>()); }

Optimizer optimizer(StoreHandle store) {
  // A counter over the process-wide tokenizer holds nothing else: every
  // engine of the process shares one.
  static const CounterHandle cl100k = std::make_shared<const Tiktoken>();
  return Optimizer::make_default(cl100k, std::move(store));
}

std::string compress(const json::Value& input) {
  const json::Value* block = input.find("block");
  if (!block || !block->is_string()) return error(kMissingBlock);
  const std::string_view text = block->text();

  Optimizer engine = optimizer();
  if (const json::Value* model = input.find("model"); model && model->is_string()) engine.set_model(model->text());
  CallContext call(engine, text);
  const Outcome outcome = engine.compress_block(text, call);
  const std::size_t in = call.count(text);

  // The result is written as the compact JSON writer would write it, keys in
  // this order, without building a value that would copy the wire once more.
  std::string o = "{";
  if (const auto* c = outcome.compressed()) {
    const std::size_t out = call.count(c->wire);
    o.reserve(c->wire.size() + c->wire.size() / 8 + 320);
    put_string(o, "kind", "compressed");
    put_string(o, "transform", c->transform);
    put_string(o, "wire", c->wire);
    put_number(o, "input_bytes", text.size());
    put_number(o, "wire_bytes", c->wire.size());
    put_number(o, "input_tokens", in);
    put_number(o, "output_tokens", out);
    put_number(o, "tokens_saved", in > out ? in - out : 0);
    o.append(",\"certificate\":{");
    put_string(o, "hash", engine.certify(text, call));
    o.push_back('}');
  } else if (const auto* off = outcome.offloaded()) {
    const std::size_t out = call.count(off->stub);
    put_string(o, "kind", "offloaded");
    put_string(o, "stub", off->stub);
    put_string(o, "marker", off->marker);
    put_number(o, "input_bytes", text.size());
    put_number(o, "input_tokens", in);
    put_number(o, "output_tokens", out);
    put_number(o, "tokens_saved", in > out ? in - out : 0);
  } else {
    put_string(o, "kind", "verbatim");
    put_number(o, "input_bytes", text.size());
    put_number(o, "input_tokens", in);
    put_number(o, "tokens_saved", 0);
  }
  o.push_back('}');
  return o;
}

}  // namespace hv::ffi
