// SPDX-License-Identifier: BSD-2-Clause
// The telnet codec for lines that speak telnet themselves (",telnet"): IAC
// commands, option negotiations and subnegotiations taken out of what the
// caller sends (the window size of NAWS kept), IAC IAC as one FFh, CR NUL as CR; every FFh sent doubled.
// Pure byte work with state carried from one read to the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/line.h"

namespace host {

class TelnetCodec {
 public:
  static constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                           kSe = 240;
  // A subnegotiation is discarded up to its IAC SE however long it runs;
  // only its first bytes (see sbHead_) are kept.

  // Appends the data bytes of `n` received bytes to `out` (never more bytes
  // than came in).
  void Decode(const uint8_t* in, size_t n, std::string& out);
  // The bytes to send for `n` data bytes.
  static std::string Encode(const uint8_t* data, size_t n);
  // The same, appended to `out`: whole runs between FFh bytes copied at once.
  static void AppendEncoded(const uint8_t* data, size_t n, std::string& out);
  // The window height of the last NAWS subnegotiation, or 0 before one
  // (and for a height of 0, which says nothing).
  int Rows() const { return rows_; }

 private:
  enum class State { kData, kCr, kIac, kOption, kSb, kSbIac };
  State state_ = State::kData;
  // The subnegotiation's first bytes: the option and, for NAWS, the four
  // size bytes (width, height, high byte first).
  uint8_t sbHead_[5] = {};
  size_t sbData_ = 0;  // data bytes of the subnegotiation (IAC IAC as one)
  int rows_ = 0;
  void TakeSubnegotiationByte(uint8_t c);
  void EndSubnegotiation();
};

// Wraps a line so that it speaks telnet.
std::unique_ptr<LineDevice> MakeTelnetLine(std::unique_ptr<LineDevice> inner);

}  // namespace host
