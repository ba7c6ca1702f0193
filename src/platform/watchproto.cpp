// SPDX-License-Identifier: BSD-2-Clause
#include "platform/watchproto.h"

namespace host::watch {
namespace {

// Packs messages into framed bytes and takes them apart again from a stream that may be cut
// anywhere. One Feed can complete several messages, so Next is to be called until it returns
// false. That false means either that more bytes are needed or that the stream broke, and after a
// break Feed and Next do nothing more.
bool KnownType(uint8_t t) {
  return (t >= uint8_t(Msg::kAttach) && t <= uint8_t(Msg::kStatusAsk)) ||
         (t >= uint8_t(Msg::kScreen) && t <= uint8_t(Msg::kEnd));
}

}  // namespace

std::string Frame(Msg type, std::string_view payload) {
  if (payload.size() > kMaxPayload) payload = payload.substr(0, kMaxPayload);
  std::string out;
  out.reserve(kHeadBytes + payload.size());
  out += char(type);
  // Low byte first, as Next expects: 300 payload bytes give 44, then 1.
  out += char(payload.size() & 0xFF);
  out += char(payload.size() >> 8);
  out += payload;
  return out;
}

void Reader::Feed(const char* data, size_t n) {
  if (broken_) return;
  // What was read already is let go before the buffer grows.
  if (start_ > 0 && start_ * 2 >= buffer_.size()) {
    // Waiting until half the buffer is read keeps the moving rare: with 600 of 1000 bytes read,
    // 400 move.
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(data, n);
}

bool Reader::Next(Msg& type, std::string& payload) {
  if (broken_ || buffer_.size() - start_ < kHeadBytes) return false;
  const uint8_t t = uint8_t(buffer_[start_]);
  const size_t length = size_t(uint8_t(buffer_[start_ + 1])) | size_t(uint8_t(buffer_[start_ + 2])) << 8;
  if (!KnownType(t) || length > kMaxPayload) {
    broken_ = true;
    buffer_.clear();
    start_ = 0;
    return false;
  }
  // start_ stays on the head, so the next call parses it again with more bytes at hand.
  if (buffer_.size() - start_ < kHeadBytes + length) return false;
  type = Msg(t);
  payload.assign(buffer_, start_ + kHeadBytes, length);
  start_ += kHeadBytes + length;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  return true;
}

std::string StatusField(std::string_view name, std::string_view value) {
  std::string out(name);
  out += '=';
  // A line end inside a value would be read back as the start of another field.
  for (char c : value) out += (c == '\n' || c == '\r') ? ' ' : c;
  out += '\n';
  return out;
}

std::string StatusValue(std::string_view reply, std::string_view name) {
  size_t at = 0;
  while (at < reply.size()) {
    size_t end = reply.find('\n', at);
    if (end == std::string_view::npos) end = reply.size();
    std::string_view line = reply.substr(at, end - at);
    // The '=' must follow at once, so asking for "line" passes over "lines=2". The first match
    // wins.
    if (line.size() > name.size() && line.substr(0, name.size()) == name && line[name.size()] == '=')
      return std::string(line.substr(name.size() + 1));
    at = end + 1;
  }
  return {};
}

}  // namespace host::watch
