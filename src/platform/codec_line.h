// SPDX-License-Identifier: BSD-2-Clause
// A line that recodes the bytes passing through it (telnet, the caller's
// character set) over another line, whose modem lines, settings and
// descriptors it passes straight through.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/line.h"

namespace host {

class CodecLine : public LineDevice {
 public:
  explicit CodecLine(std::unique_ptr<LineDevice> inner) : inner_(std::move(inner)) {}

  bool Carrier() override { return inner_->Carrier(); }
  bool Cts() override { return inner_->Cts(); }
  bool TransmitterReady() override { return FlushPending() && inner_->TransmitterReady(); }
  void SetDtr(bool on) override { inner_->SetDtr(on); }
  void SetRts(bool on) override { inner_->SetRts(on); }
  void SetDivisor(uint16_t d) override { inner_->SetDivisor(d); }
  void SetLineControl(uint8_t l) override { inner_->SetLineControl(l); }
  int PollFd() override { return inner_->PollFd(); }
  int WriteFd() override { return inner_->WriteFd(); }
  bool CarrierLossWakes() const override { return inner_->CarrierLossWakes(); }
  bool IsStdio() const override { return inner_->IsStdio(); }
  bool CoalescesOutput() const override { return inner_->CoalescesOutput(); }
  bool HoldsOutput() const override { return !pending_.empty() || inner_->HoldsOutput(); }
  LineCharset Charset() const override { return inner_->Charset(); }
  int Rows() const override { return inner_->Rows(); }

 protected:
  LineDevice& Inner() { return *inner_; }

  // One read of the inner line through `decode(in, n, out)`, which may only
  // shrink the bytes, so one raw read of `max` fills `buf`.
  template <typename Decode>
  size_t ReadDecoded(uint8_t* buf, size_t max, Decode&& decode) {
    raw_.resize(max);
    const size_t got = inner_->Read(raw_.data(), max);
    decoded_.clear();
    decode(raw_.data(), got, decoded_);
    std::copy(decoded_.begin(), decoded_.end(), buf);
    return decoded_.size();
  }

  // Hands `wire`, the encoding of the `n` bytes at `data`, each of which
  // takes `length(byte)` bytes of it, to the inner line. Counted as taken:
  // the bytes whose encoding the device took whole, and one it took in
  // part, whose rest waits here and goes first next time, so the caller
  // never sees half of a sequence. The others are not taken: the sender
  // writes them again when the line has room, rather than leaving them
  // here until some later write.
  template <typename Length>
  size_t WriteEncoded(const uint8_t* data, size_t n, std::string_view wire, Length&& length) {
    const size_t took = inner_->Write(reinterpret_cast<const uint8_t*>(wire.data()), wire.size());
    if (took >= wire.size()) return n;
    size_t taken = 0, sent = 0;
    while (taken < n && sent + length(data[taken]) <= took) sent += length(data[taken++]);
    if (sent < took) pending_.assign(wire.substr(took, sent + length(data[taken++]) - took));
    return taken;
  }

  // False while encoded bytes of an earlier write still wait.
  bool FlushPending() {
    while (!pending_.empty()) {
      const size_t took =
          inner_->Write(reinterpret_cast<const uint8_t*>(pending_.data()), pending_.size());
      if (took == 0) return false;
      pending_.erase(0, took);
    }
    return true;
  }

 private:
  std::unique_ptr<LineDevice> inner_;
  std::string pending_;  // encoded bytes the device has not taken yet
  std::vector<uint8_t> raw_;
  std::string decoded_;
};

}  // namespace host
