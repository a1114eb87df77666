#include "ffi/compress.h"

#include "engine/certificate.h"
#include "ffi/error.h"
#include "json/writer.h"

namespace hv::ffi {
namespace {

json::Value number(std::size_t n) { return json::Value::number(std::to_string(n)); }

void put(json::Object& o, std::string_view key, json::Value v) { o.append_unique(json::Str(key), std::move(v)); }

}  // namespace

Optimizer optimizer() {
  Optimizer engine = Optimizer::make_default();
  engine.with_counter(std::make_shared<Tiktoken>());
  return engine;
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

  json::Object o;
  if (const auto* c = outcome.compressed()) {
    const std::size_t out = call.count(c->wire);
    put(o, "kind", json::Value::string("compressed"));
    put(o, "transform", json::Value::string(c->transform));
    put(o, "wire", json::Value::string(c->wire));
    put(o, "input_bytes", number(text.size()));
    put(o, "wire_bytes", number(c->wire.size()));
    put(o, "input_tokens", number(in));
    put(o, "output_tokens", number(out));
    put(o, "tokens_saved", number(in > out ? in - out : 0));
    json::Object cert;
    put(cert, "hash", json::Value::string(engine.certify(text, call)));
    put(o, "certificate", json::Value(std::move(cert)));
  } else if (const auto* off = outcome.offloaded()) {
    const std::size_t out = call.count(off->stub);
    put(o, "kind", json::Value::string("offloaded"));
    put(o, "stub", json::Value::string(off->stub));
    put(o, "marker", json::Value::string(off->marker));
    put(o, "input_bytes", number(text.size()));
    put(o, "input_tokens", number(in));
    put(o, "output_tokens", number(out));
    put(o, "tokens_saved", number(in > out ? in - out : 0));
  } else {
    put(o, "kind", json::Value::string("verbatim"));
    put(o, "input_bytes", number(text.size()));
    put(o, "input_tokens", number(in));
    put(o, "tokens_saved", number(0));
  }
  return json::to_string(json::Value(std::move(o)));
}

}  // namespace hv::ffi
