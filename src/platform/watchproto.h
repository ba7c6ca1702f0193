// SPDX-License-Identifier: BSD-2-Clause
// The console socket's messages: typed, each at most kMaxPayload bytes, a
// three-byte head (type, length low, length high) before the payload. The
// same reader serves both ends; a message that breaks the rules ends the
// connection rather than being guessed at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace host::watch {

enum class Msg : uint8_t {
  // Client to node.
  kAttach = 1,     // mode byte ('c' control, 'w' watch), rows, columns (one byte each)
  kKey = 2,        // one PC key: a byte, or 0 and a scan code
  kSize = 3,       // rows, columns: the client's terminal changed its size
  kStatusAsk = 4,  // empty: answered by one kStatus, no attach
  // Node to client.
  kScreen = 16,   // terminal bytes: the console as the renderer draws it
  kEvent = 17,    // an Event byte, then its text
  kStatus = 18,   // "name=value" lines
  kRefused = 19,  // why the attach was refused; the node closes after it
  kEnd = 20,      // why the call ended; the node closes after it
};

enum class Event : uint8_t {
  kPage = 1,         // the caller pages the sysop
  kDoorRunning = 2,  // a door of the menus runs; the text names it
  kMenuBack = 3,     // the menus are back (the whole picture follows)
};

constexpr size_t kHeadBytes = 3;
constexpr size_t kMaxPayload = 16384;

// Head and payload of one message; a payload longer than kMaxPayload is cut.
std::string Frame(Msg type, std::string_view payload = {});

// Collects bytes as they come and gives out whole messages.
class Reader {
 public:
  void Feed(const char* data, size_t n);
  // The next whole message; false when none is complete yet.
  bool Next(Msg& type, std::string& payload);
  // An unknown type or an over-long length came: nothing more is read.
  bool Broken() const { return broken_; }

 private:
  std::string buffer_;
  size_t start_ = 0;
  bool broken_ = false;
};

// The status reply's lines: name=value, values without line ends.
std::string StatusField(std::string_view name, std::string_view value);
// The value of `name` in a status reply, empty when absent.
std::string StatusValue(std::string_view reply, std::string_view name);

}  // namespace host::watch
