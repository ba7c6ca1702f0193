// SPDX-License-Identifier: BSD-2-Clause
// The RLogin protocol as BBS gates and terminal programs speak it: the
// connection header, what its fields say, and the window-size messages taken
// out of the caller's stream. Pure parsers over bytes that may arrive cut
// anywhere; the front-end (rlogin_front) does the socket work.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace listener {

// The header: a NUL, then three NUL-ended fields.
struct RloginHeader {
  std::string client;    // a pass code, where the gate sends one
  std::string server;    // the caller: "[TAG]name" or the name alone
  std::string terminal;  // "xtrn=CODE[/speed]" or "type[/speed]"
};

class RloginHeaderParser {
 public:
  static constexpr size_t kMaxField = 128;
  enum class Status { kMore, kDone, kBad };

  // Takes bytes of the connection's start. *used is how many of them
  // belonged to the header: once kDone, the rest is the caller's stream.
  // kBad for a first byte other than NUL or a field longer than kMaxField;
  // it stays kBad.
  Status Feed(const char* data, size_t size, size_t* used);
  const RloginHeader& Header() const { return header_; }

 private:
  int field_ = -1;  // -1: the leading NUL; 0..2: the fields; 3: done
  Status status_ = Status::kMore;
  RloginHeader header_;
};

// What the header says of the caller and the door it wants.
struct RloginRequest {
  std::string tag;   // empty: none given (the allow file's entry names it)
  std::string name;
  std::string passCode;
  std::string code;      // from "xtrn=CODE"; empty: none asked for
  std::string terminal;  // the terminal type, when it is not a door code
  std::string speed;     // after "/", when it is digits
};

// False with *why when the caller field is empty, holds a byte outside
// printable ASCII, or a "[" without its "]" or with an empty tag.
bool ReadRloginRequest(const RloginHeader& header, RloginRequest* request, std::string* why);

struct WindowSize {
  int rows = 0, cols = 0;
};

// Takes the window-size messages (FF FF 73 73 and rows, columns, x and y
// pixels as 16-bit values, big- or little-endian) out of the caller's
// stream; every other byte, a lone FFh included, passes through in order.
class RloginStreamFilter {
 public:
  static constexpr size_t kMessageSize = 12;

  // Appends the caller's bytes to *out and each size message to *sizes.
  void Feed(const char* data, size_t size, std::string* out, std::vector<WindowSize>* sizes);
  // Bytes held back because they may start a size message.
  bool Holding() const { return !held_.empty(); }
  // No more bytes came for a while: what was held back before the marker
  // was whole is the caller's after all.
  void Flush(std::string* out);

 private:
  std::string held_;
};

// The rows and columns of one whole message; false when neither byte order
// gives a plausible screen (then the message is dropped, the size kept).
bool DecodeWindowSize(const unsigned char* message, WindowSize* size);

}  // namespace listener
