// The telnet codec for lines that speak telnet themselves (",telnet"): IAC
// commands, option negotiations and subnegotiations taken out of what the
// caller sends, IAC IAC as one FFh, CR NUL as CR; every FFh sent doubled.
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
  // past this many bytes none of it is looked at.
  static constexpr size_t kMaxSubnegotiation = 4096;

  // Appends the data bytes of `n` received bytes to `out` (never more bytes
  // than came in).
  void Decode(const uint8_t* in, size_t n, std::string& out);
  // The bytes to send for `n` data bytes.
  static std::string Encode(const uint8_t* data, size_t n);

 private:
  enum class State { kData, kCr, kIac, kOption, kSb, kSbIac };
  State state_ = State::kData;
  size_t sbLength_ = 0;
};

// Wraps a line so that it speaks telnet.
std::unique_ptr<LineDevice> MakeTelnetLine(std::unique_ptr<LineDevice> inner);

}  // namespace host
