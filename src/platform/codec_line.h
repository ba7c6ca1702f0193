// SPDX-License-Identifier: BSD-2-Clause
// A line that recodes the bytes passing through it (telnet, the caller's
// character set) over another line, whose modem lines, settings and
// descriptors it passes straight through.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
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

  // Encodes up to a piece of the `n` bytes at `data` with `encode(in, m,
  // wire)`, which fills `wire` (from its start) and gives its length, and
  // hands that to the inner line; `length(byte)` is how many bytes of it
  // each byte takes. Counted as taken: the bytes whose encoding the device
  // took whole, and one it took in part, whose rest waits here and goes
  // first next time, so the caller never sees half of a sequence. The
  // others are not taken: the sender writes them again when the line has
  // room, rather than leaving them here until some later write. Their
  // encoding is kept with a copy of them, and used again only for a write
  // that starts with those same bytes, so a slow caller's screen is encoded
  // once however many writes it takes, and a write of other bytes (a sender
  // that gave up, then wrote anew from the same buffer) never sends stale
  // ones.
  template <typename Encode, typename Length>
  size_t WriteEncoded(const uint8_t* data, size_t n, Encode&& encode, Length&& length) {
    const size_t kept = keptSource_.size() - keptFrom_;
    const bool again =
        kept > 0 && kept <= n && std::memcmp(data, keptSource_.data() + keptFrom_, kept) == 0;
    size_t m = kept;
    if (!again) {
      ForgetEncoded();
      m = std::min(n, kEncodePiece);
      wireEnd_ = encode(data, m, wire_);
    }
    const char* wire = wire_.data() + wireFrom_;
    const size_t size = wireEnd_ - wireFrom_;
    const size_t took = inner_->Write(reinterpret_cast<const uint8_t*>(wire), size);
    if (took >= size) {
      ForgetEncoded();
      return m;
    }
    size_t taken = 0, sent = 0;
    while (taken < m && sent + length(data[taken]) <= took) sent += length(data[taken++]);
    if (sent < took) {
      const size_t whole = sent + length(data[taken++]);
      pending_.assign(wire + took, whole - took);
      sent = whole;
    }
    if (taken == m) {
      ForgetEncoded();
      return m;
    }
    if (again) {
      keptFrom_ += taken;
    } else {
      keptSource_.assign(data + taken, data + m);
      keptFrom_ = 0;
    }
    wireFrom_ += sent;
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
  void ForgetEncoded() {
    keptSource_.clear();
    keptFrom_ = wireFrom_ = wireEnd_ = 0;
  }

  // A piece at a time: a device that takes little costs each write at most
  // one piece's compare, however large the run.
  static constexpr size_t kEncodePiece = 16 * 1024;
  std::unique_ptr<LineDevice> inner_;
  std::string pending_;  // encoded bytes the device has not taken yet
  // The encoding of the last write, kept from wireFrom_ to wireEnd_ while it
  // stands for keptSource_ from keptFrom_ (the bytes the device did not take).
  std::string wire_;  // its room kept across writes: no allocation per write
  size_t wireFrom_ = 0, wireEnd_ = 0;
  std::vector<uint8_t> keptSource_;
  size_t keptFrom_ = 0;
  std::vector<uint8_t> raw_;
  std::string decoded_;
};

}  // namespace host
