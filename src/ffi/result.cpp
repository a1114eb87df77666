#include "ffi/result.h"

#include "json/writer.h"
#include "platform/check.h"

namespace hv::ffi {

void ResultWriter::separate() {
  if (out_.back() != '{' && out_.back() != '[') out_.push_back(',');
}

void ResultWriter::key(std::string_view key) {
  HV_DCHECK(closers_.back() == '}');
  separate();
  json::write_string(key, out_);
  out_.push_back(':');
}

ResultWriter& ResultWriter::string(std::string_view key, std::string_view text) {
  this->key(key);
  json::write_string(text, out_);
  return *this;
}

ResultWriter& ResultWriter::number(std::string_view key, std::uint64_t n) {
  this->key(key);
  out_.append(std::to_string(n));
  return *this;
}

ResultWriter& ResultWriter::value(std::string_view key, const json::Value& v) {
  this->key(key);
  json::write(v, out_);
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
  json::write_string(text, out_);
  return *this;
}

ResultWriter& ResultWriter::close() {
  HV_DCHECK(closers_.size() > 1);
  out_.push_back(closers_.back());
  closers_.pop_back();
  return *this;
}

std::string ResultWriter::finish() && {
  while (!closers_.empty()) {
    out_.push_back(closers_.back());
    closers_.pop_back();
  }
  return std::move(out_);
}

}  // namespace hv::ffi
