// The telnet codec and the line wrapper that applies it.
#include "platform/telnet.h"

#include <algorithm>
#include <vector>

namespace host {

void TelnetCodec::Decode(const uint8_t* in, size_t n, std::string& out) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = in[i];
    switch (state_) {
      case State::kCr:
        state_ = State::kData;
        if (c == 0) continue;  // CR NUL is a bare CR
        [[fallthrough]];
      case State::kData:
        if (c == kIac) {
          state_ = State::kIac;
        } else {
          out.push_back(char(c));
          if (c == '\r') state_ = State::kCr;
        }
        break;
      case State::kIac:
        if (c == kIac) {
          out.push_back(char(0xFF));
          state_ = State::kData;
        } else if (c >= kWill && c <= kDont) {
          state_ = State::kOption;
        } else if (c == kSb) {
          state_ = State::kSb;
          sbLength_ = 0;
        } else {
          state_ = State::kData;  // a two-byte command (NOP, GA, AYT, ...)
        }
        break;
      case State::kOption:
        state_ = State::kData;
        break;
      case State::kSb:
      case State::kSbIac:
        if (++sbLength_ > kMaxSubnegotiation) {
          state_ = State::kData;
          if (c == kIac) state_ = State::kIac;
          break;
        }
        if (state_ == State::kSbIac) {
          // IAC SE ends it; IAC IAC is an FFh inside it; anything else after
          // IAC is a broken subnegotiation that ends here too.
          if (c == kSe)
            state_ = State::kData;
          else if (c == kIac)
            state_ = State::kSb;
          else
            state_ = State::kData;
        } else if (c == kIac) {
          state_ = State::kSbIac;
        }
        break;
    }
  }
}

std::string TelnetCodec::Encode(const uint8_t* data, size_t n) {
  std::string out;
  out.reserve(n + 8);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(char(data[i]));
    if (data[i] == kIac) out.push_back(char(kIac));
  }
  return out;
}

namespace {

class TelnetLine : public LineDevice {
 public:
  explicit TelnetLine(std::unique_ptr<LineDevice> inner) : inner_(std::move(inner)) {}

  size_t Read(uint8_t* buf, size_t max) override {
    // Decoding only ever shrinks the bytes, so one raw read fills buf.
    raw_.resize(max);
    size_t got = inner_->Read(raw_.data(), max);
    decoded_.clear();
    codec_.Decode(raw_.data(), got, decoded_);
    std::copy(decoded_.begin(), decoded_.end(), buf);
    return decoded_.size();
  }

  size_t Write(const uint8_t* data, size_t n) override {
    if (!FlushPending()) return 0;
    std::string wire = TelnetCodec::Encode(data, n);
    size_t took = inner_->Write(reinterpret_cast<const uint8_t*>(wire.data()), wire.size());
    // The data bytes count as taken; a doubled FFh that did not fit whole
    // waits here, so the caller never sees half of one.
    pending_.assign(wire, took, std::string::npos);
    return n;
  }

  bool Carrier() override { return inner_->Carrier(); }
  bool Cts() override { return inner_->Cts(); }
  bool TransmitterReady() override { return FlushPending() && inner_->TransmitterReady(); }
  void SetDtr(bool on) override { inner_->SetDtr(on); }
  void SetRts(bool on) override { inner_->SetRts(on); }
  void SetDivisor(uint16_t d) override { inner_->SetDivisor(d); }
  void SetLineControl(uint8_t l) override { inner_->SetLineControl(l); }
  int PollFd() override { return inner_->PollFd(); }
  int WriteFd() override { return inner_->WriteFd(); }
  bool IsStdio() const override { return inner_->IsStdio(); }

 private:
  bool FlushPending() {
    while (!pending_.empty()) {
      size_t took =
          inner_->Write(reinterpret_cast<const uint8_t*>(pending_.data()), pending_.size());
      if (took == 0) return false;
      pending_.erase(0, took);
    }
    return true;
  }
  std::unique_ptr<LineDevice> inner_;
  TelnetCodec codec_;
  std::string pending_;  // encoded bytes the device has not taken yet
  std::vector<uint8_t> raw_;
  std::string decoded_;
};

}  // namespace

std::unique_ptr<LineDevice> MakeTelnetLine(std::unique_ptr<LineDevice> inner) {
  return std::make_unique<TelnetLine>(std::move(inner));
}

}  // namespace host
