// SPDX-License-Identifier: BSD-2-Clause
#include "listener/rlogin.h"

#include <cstring>

namespace listener {

// Turns the bytes of an RLogin connection into a caller request, and later takes window-size
// messages out of the caller's stream. The header parser collects three NUL-ended fields across
// calls until it is done or bad, and ReadRloginRequest then splits those fields into tag, name,
// code, terminal and speed. The stream filter gets what follows the header and holds back a
// possible message until it is whole or disproved. Parser and filter keep their position in
// members, so input may be cut at any byte.
RloginHeaderParser::Status RloginHeaderParser::Feed(const char* data, size_t size, size_t* used) {
  size_t i = 0;
  while (status_ == Status::kMore && i < size) {
    const char c = data[i++];
    if (field_ < 0) {
      if (c != '\0') status_ = Status::kBad;
      field_ = 0;
      continue;
    }
    std::string& field =
        field_ == 0 ? header_.client : field_ == 1 ? header_.server : header_.terminal;
    if (c == '\0') {
      // The third NUL ends the loop here, so field_ never selects a field while it is 3.
      if (++field_ == 3) status_ = Status::kDone;
    } else if (field.size() == kMaxField) {
      // NUL is tested first, so a field of exactly 128 bytes still passes; a 129th byte makes it
      // bad.
      status_ = Status::kBad;
    } else {
      field.push_back(c);
    }
  }
  *used = i;
  return status_;
}

namespace {

bool Printable(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

bool ReadRloginRequest(const RloginHeader& header, RloginRequest* r, std::string* why) {
  *r = RloginRequest{};
  std::string caller = header.server;
  if (!Printable(caller) || !Printable(header.terminal)) {
    *why = "the caller or terminal field holds control bytes";
    return false;
  }
  if (!caller.empty() && caller[0] == '[') {
    const size_t close = caller.find(']');
    if (close == std::string::npos || close == 1) {
      *why = "the caller field's [TAG] is not closed or empty";
      return false;
    }
    // For "[AB]joe", close is 3: the tag is the two characters from index 1, and erasing four
    // leaves "joe".
    r->tag = caller.substr(1, close - 1);
    caller.erase(0, close + 1);
  }
  // Blanks around the name are a gate's padding, never part of an identity.
  const size_t first = caller.find_first_not_of(' ');
  const size_t last = caller.find_last_not_of(' ');
  r->name = first == std::string::npos ? "" : caller.substr(first, last - first + 1);
  if (r->name.empty()) {
    *why = "no caller name";
    return false;
  }
  r->passCode = header.client;
  std::string term = header.terminal;
  std::string speed;
  if (const size_t slash = term.find('/'); slash != std::string::npos) {
    speed = term.substr(slash + 1);
    term.erase(slash);
  }
  // A speed that isn't all digits is dropped without refusing the caller: "ansi/fast" gives
  // terminal "ansi" and no speed.
  if (AllDigits(speed)) r->speed = speed;
  if (term.rfind("xtrn=", 0) == 0) {
    r->code = term.substr(5);
  } else {
    r->terminal = term;
  }
  return true;
}

bool DecodeWindowSize(const unsigned char* m, WindowSize* size) {
  const auto plausible = [](int rows, int cols) {
    return rows >= 1 && rows <= 1000 && cols >= 1 && cols <= 1000;
  };
  // Big-endian is tried first and wins if both orders are plausible. Bytes 19 00 50 00 read as
  // 6400 rows here, fail, and then give 25 by 80 below.
  const int beRows = m[4] << 8 | m[5], beCols = m[6] << 8 | m[7];
  if (plausible(beRows, beCols)) {
    *size = {beRows, beCols};
    return true;
  }
  const int leRows = m[5] << 8 | m[4], leCols = m[7] << 8 | m[6];
  if (plausible(leRows, leCols)) {
    *size = {leRows, leCols};
    return true;
  }
  return false;
}

void RloginStreamFilter::Feed(const char* data, size_t size, std::string* out,
                              std::vector<WindowSize>* sizes) {
  static const char kMagic[] = "\xff\xff\x73\x73";
  for (size_t i = 0; i < size; ++i) {
    const char c = data[i];
    if (held_.empty()) {
      if (c == kMagic[0]) {
        held_.push_back(c);
      } else {
        out->push_back(c);
      }
      continue;
    }
    held_.push_back(c);
    const size_t n = held_.size();
    // Only the first four bytes are compared; the eight after them may hold any value.
    if (n <= 4 && c != kMagic[n - 1]) {
      // Not a size message: its first byte is the caller's, and the rest is
      // looked at again, since it may start the real one (FF FF FF 73 73).
      out->push_back(held_[0]);
      const std::string rest = held_.substr(1);
      held_.clear();
      Feed(rest.data(), rest.size(), out, sizes);
      continue;
    }
    if (n == kMessageSize) {
      WindowSize ws;
      if (DecodeWindowSize(reinterpret_cast<const unsigned char*>(held_.data()), &ws)) {
        sizes->push_back(ws);
      }
      held_.clear();
    }
  }
}

void RloginStreamFilter::Flush(std::string* out) {
  // Past the four marker bytes it is a size message cut by the network,
  // never the caller's typing: its rest is still to come.
  if (held_.size() >= 4) return;
  *out += held_;
  // Matching starts afresh: once FF FF is released, a later 73 73 passes through as ordinary
  // bytes.
  held_.clear();
}

}  // namespace listener
