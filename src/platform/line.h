// SPDX-License-Identifier: BSD-2-Clause
// The caller's line: a narrow device interface under the port layer. The
// ring, XON/XOFF, the send budget and the carrier test are the port layer's
// own code (runtime/port) and work the same over every device here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace host {

// How the caller's terminal takes characters above 7Fh: as CP437 bytes, as
// UTF-8, or not known yet (the door asks the terminal at start-up).
enum class LineCharset { kCp437, kUtf8, kAuto };

class LineDevice {
 public:
  virtual ~LineDevice() = default;
  // Reads what has arrived, without blocking; 0 when nothing is there. A
  // device that has seen its peer go away reports it through Carrier().
  virtual size_t Read(uint8_t* buf, size_t max) = 0;
  // Writes without blocking; returns how many bytes the device took.
  virtual size_t Write(const uint8_t* data, size_t n) = 0;
  // Modem lines.
  virtual bool Carrier() = 0;  // DCD; for sockets and ptys: the peer is still there
  virtual bool Cts() = 0;
  virtual bool TransmitterReady() = 0;  // the device can take a byte now
  virtual void SetDtr(bool on) = 0;     // dropping DTR hangs up (closes) where there is no modem
  virtual void SetRts(bool on) = 0;
  // UART settings as computed by the port layer: the rate divisor
  // (115200 / rate) and the line control byte.
  virtual void SetDivisor(uint16_t divisor) = 0;
  virtual void SetLineControl(uint8_t lcr) = 0;
  // Descriptor to wait on for input and hang-up, or -1.
  virtual int PollFd() = 0;
  // True when losing carrier wakes the host's wait by itself (PollFd hung
  // up or readable at the end, a signal): a wait for the hang-up can sleep
  // to its deadline. False where carrier can only be read (a modem's DCD
  // under CLOCAL), so such a wait looks at it every tick.
  virtual bool CarrierLossWakes() const { return false; }
  // Descriptor to wait on for room to write, or -1.
  virtual int WriteFd() { return PollFd(); }
  // True when the caller is on standard input or output: the "stdio" line,
  // or an "fd:N" that is the same file as one of them.
  virtual bool IsStdio() const { return false; }
  // The port layer may gather what the door writes and hand it over in large
  // pieces before every wait, instead of a system call per write. The fake
  // line takes every write at once so tests see each byte as it is sent.
  virtual bool CoalescesOutput() const { return true; }
  // True while the line keeps bytes it took that its device has not (a
  // recoding line whose device was full); they move on only when the line
  // is asked whether it is ready, so a send asks until this is false.
  virtual bool HoldsOutput() const { return false; }
  // The caller's character set; lines not opened for one carry CP437 bytes.
  virtual LineCharset Charset() const { return LineCharset::kCp437; }
  // Settles a line opened for a character set (an `auto` line once the door
  // has asked the terminal); other lines keep their bytes as they are.
  virtual void SetCharset(LineCharset) {}
  // The rows of the caller's window as the line has learnt them (telnet
  // NAWS), or 0 when it has not.
  virtual int Rows() const { return 0; }
};

// What a UART line control byte asks of a device: data bits 5-8, parity
// 'N', 'E' or 'O', stop bits 1 or 2.
struct LineFormat {
  int dataBits;
  char parity;
  int stopBits;
};
LineFormat LineFormatFor(uint8_t lcr);
// The termios rate used for a divisor of 115200: the standard rate nearest
// to 115200 / divisor (0 for a divisor of 0).
int LineRateFor(uint16_t divisor);

// Opens the line a value of VELMORA_COMn / VELMORA_LINE names: a device path
// (serial device or pseudo-terminal), "fd:N", "tcp:HOST:PORT" (connected
// now), or "stdio", optionally followed by ",telnet" or ",raw" and by the
// caller's character set ",utf8", ",cp437" or ",auto" (the words in either
// order). Null with `error` set when it cannot be opened.
std::unique_ptr<LineDevice> OpenLine(const std::string& lineName, std::string* error);

// How long a "tcp:" line may take to connect before the start-up gives up.
constexpr int kTcpConnectTimeoutMs = 5000;
// Connects to "HOST:PORT" ("[::1]:PORT" for an IPv6 address) within
// kTcpConnectTimeoutMs. The connected socket (close-on-exec, blocking), or
// -1 with `error` set.
int ConnectTcp(const std::string& hostPort, std::string* error);
// Host and port of "HOST:PORT" or "[V6ADDRESS]:PORT" (the brackets taken
// off); false when either is missing or the port is not a number from 1 to
// 65535.
bool SplitHostPort(const std::string& text, std::string* hostName, std::string* port);
// A line value taken apart: the line itself, its words, and the words as
// written (",telnet,utf8", or empty) for handing the line on under a new base.
struct LineWords {
  std::string base;
  std::string suffix;
  bool telnet = false;
  LineCharset charset = LineCharset::kCp437;
};
// False with `error` set for an unknown word or two character sets.
bool SplitLineName(const std::string& lineName, LineWords* words, std::string* error);
// The descriptor of an "fd:N" line's base, or -1 for any other line.
int LineDescriptorNumber(const std::string& base);

}  // namespace host
