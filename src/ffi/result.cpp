/*
 * Builds a compact JSON object text piece by piece. Each member call writes a key, with the comma
 * separate decides on, and then its value. object and array push their closing bracket onto
 * closers_, and close, finish or deliver pop those brackets back out in reverse order.
 */
#include "ffi/result.h"

#include "json/out_buffer.h"
#include "json/writer.h"
#include "platform/check.h"

namespace hv::ffi {
namespace {

// Sink adapter for OutBuffer: the context pointer is always the ResultBuffer passed in
// write_string or value.
void append_to(void* out, std::string_view piece) { static_cast<ResultBuffer*>(out)->append(piece); }

void write_string(std::string_view text, ResultBuffer& out) {
  json::detail::OutBuffer buf(append_to, &out);
  json::detail::write_string(text, buf, json::Escapes::compact);
}

}  // namespace

void ResultWriter::separate() {
  // The last byte tells whether anything was written since the innermost bracket opened: after
  // {"a":1 a comma follows, right after { or [ none.
  if (out_.back() != '{' && out_.back() != '[') out_.push_back(',');
}

void ResultWriter::key(std::string_view key) {
  HV_DCHECK(closers_.back() == '}');
  separate();
  write_string(key, out_);
  out_.push_back(':');
}

ResultWriter& ResultWriter::string(std::string_view key, std::string_view text) {
  this->key(key);
  write_string(text, out_);
  return *this;
}

ResultWriter& ResultWriter::number(std::string_view key, std::uint64_t n) {
  this->key(key);
  out_.append(std::to_string(n));
  return *this;
}

ResultWriter& ResultWriter::value(std::string_view key, const json::Value& v) {
  this->key(key);
  json::detail::OutBuffer buf(append_to, &out_);
  json::detail::write(v, buf);
  return *this;
}

ResultWriter& ResultWriter::object(std::string_view key) {
  this->key(key);
  out_.push_back('{');
  closers_.push_back('}');
  return *this;
}

ResultWriter& ResultWriter::array(std::string_view key) {
  this->key(key);
  out_.push_back('[');
  closers_.push_back(']');
  return *this;
}

ResultWriter& ResultWriter::element(std::string_view text) {
  HV_DCHECK(closers_.back() == ']');
  separate();
  write_string(text, out_);
  return *this;
}

ResultWriter& ResultWriter::close() {
  // A size above one keeps the outermost object, which only finish or deliver closes.
  HV_DCHECK(closers_.size() > 1);
  out_.push_back(closers_.back());
  closers_.pop_back();
  return *this;
}

void ResultWriter::close_all() {
  while (!closers_.empty()) {
    out_.push_back(closers_.back());
    closers_.pop_back();
  }
}

std::string ResultWriter::finish() && {
  close_all();
  return std::string(out_.view());
}

std::uint8_t* ResultWriter::deliver(std::size_t* out_len) && {
  close_all();
  return ffi::deliver(std::move(out_), out_len);
}

}  // namespace hv::ffi
