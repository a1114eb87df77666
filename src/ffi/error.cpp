#include "ffi/error.h"

#include "json/value.h"
#include "json/writer.h"

namespace hv::ffi {

std::string error(std::string_view message) {
  json::Object o;
  o.append_unique(json::Str("kind"), json::Value::string("error"));
  o.append_unique(json::Str("error"), json::Value::string(message));
  return json::to_string(json::Value(std::move(o)));
}

}  // namespace hv::ffi
