// SPDX-License-Identifier: BSD-2-Clause
// The telnet front-end: the caller's client is put in character mode and
// the door reads the connection itself, through its own telnet codec.
#pragma once

#include <string>

#include "listener/front.h"

namespace listener {

// Telnet negotiation that puts the client in character mode (the server
// echoes, go-ahead is suppressed both ways) and asks for its window size,
// which the door's codec reads from the first minute on.
std::string CharacterModeRequest();

// The login line a gate that can only open telnet sends after the
// negotiation: "[TAG]name" and CR, at most 64 printable bytes. Telnet
// commands around and inside it are skipped; a window-size report (NAWS)
// among them gives the caller's rows and columns.
class TelnetLoginParser {
 public:
  static constexpr size_t kMaxLine = 64;
  enum class Status { kMore, kDone, kBad };

  Status Feed(unsigned char byte);
  const std::string& Line() const { return line_; }
  int Rows() const { return rows_; }
  int Cols() const { return cols_; }

 private:
  enum class State { kData, kIac, kOption, kSb, kSbIac };
  State state_ = State::kData;
  Status status_ = Status::kMore;
  std::string line_, sb_;
  int rows_ = 0, cols_ = 0;
};

extern const FrontEnd kTelnetFront;
extern const FrontEnd kTelnetLoginFront;

}  // namespace listener
