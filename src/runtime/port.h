// SPDX-License-Identifier: BSD-2-Clause
// The serial port layer: the receive ring, XON/XOFF, CTS and transmitter
// waits with their tick budget, carrier and DTR, the UART values; all our own
// code over the host's narrow line-device interface. Also the multitasker
// calls and the screen rectangles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace door {

void PortOpen(int port);
void PortClose();
void PortSetRate(int32_t rate);
void PortSetLineFormat(int dataBits, int parity, int stopBits);
void PortConfigure(int32_t rate, int dataBits, int parity, int stopBits);
void PortSetFifo(int level);
bool PortCharReady();
int16_t PortReadByte();
void PortSendByte(uint8_t b);
// Sends a run of bytes under the same rules as PortSendByte byte by byte,
// handing the line as much at a time as flow control allows.
void PortSendBytes(const uint8_t* data, size_t n);
// Hands the output gathered for the line over now (it is otherwise handed
// over before every wait and pause).
void PortFlush();
bool PortCarrier();
void PortSetDtr(bool on);
// The receive handler: moves what the device has received into the ring,
// taking XON and XOFF out. Called wherever the DOS handler would have run.
void ReceiveInterrupt();
int16_t DetectMultitasker();
void ReleaseTimeSlice();
void ScreenSaveRect(int x1, int y1, int x2, int y2, uint8_t* buffer);
void ScreenRestoreRect(int x1, int y1, int x2, int y2, const uint8_t* buffer);

// The hang-up's wait: blocks up to `ms` milliseconds while carrier stays
// up. A line whose carrier loss wakes the host's wait is slept on for the
// whole time; any other line (a modem's DCD), or a wait that a local key or
// a signal would cut short, until the next BIOS tick, when carrier is read
// again. What the caller sends meanwhile is taken into the ring, so that it
// wakes the wait once rather than at every turn.
void PortWaitCarrierLoss(int ms);
// Blocks up to `ms` milliseconds, or less when the line has input; never
// returns at once for a waiting local key or a signal not yet taken. Takes
// signals afterwards.
void PortWaitInput(int ms);

// Values kept for the UART (tests read them back).
uint16_t PortDivisorFor(int32_t rate);
int PortLineControlFor(int dataBits, int parity, int stopBits);  // -1: invalid

}  // namespace door

namespace door {
// DoorStart's step 7: chooses the caller's line (VELMORA_LINE, a line the
// drop file named, VELMORA_COMn, /dev/ttyS(n-1)) and opens it with
// PortOpen; a session with a rate but no usable port becomes local.
void PortOpenSessionLine();
// The choice alone: the line value to open, or empty for a local session
// (baudRate then set to 0); a named line with a rate of 0 takes the locked
// rate, or 38400.
std::string PortChooseSessionLine();
}  // namespace door
