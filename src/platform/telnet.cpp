// SPDX-License-Identifier: BSD-2-Clause
// The telnet codec and the line wrapper that applies it.
#include "platform/telnet.h"

#include <cstring>
#include <string_view>

#include "platform/codec_line.h"

namespace host {

namespace {
constexpr uint8_t kNaws = 31;
}  // namespace

void TelnetCodec::TakeSubnegotiationByte(uint8_t c) {
  if (sbData_ < sizeof sbHead_) sbHead_[sbData_] = c;
  ++sbData_;
}

void TelnetCodec::EndSubnegotiation() {
  if (sbData_ != 5 || sbHead_[0] != kNaws) return;
  const int height = sbHead_[3] << 8 | sbHead_[4];
  if (height > 0) rows_ = height;
}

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
          sbData_ = 0;
        } else {
          state_ = State::kData;  // a two-byte command (NOP, GA, AYT, ...)
        }
        break;
      case State::kOption:
        state_ = State::kData;
        break;
      case State::kSb:
      case State::kSbIac:
        // However long it runs, it ends only at its IAC SE: its rest must
        // never become keystrokes.
        if (state_ == State::kSbIac) {
          // IAC SE ends it; IAC IAC is an FFh inside it; anything else after
          // IAC is a broken subnegotiation that ends here too.
          if (c == kSe) {
            EndSubnegotiation();
            state_ = State::kData;
          } else if (c == kIac) {
            TakeSubnegotiationByte(c);
            state_ = State::kSb;
          } else {
            state_ = State::kData;
          }
        } else if (c == kIac) {
          state_ = State::kSbIac;
        } else {
          TakeSubnegotiationByte(c);
        }
        break;
    }
  }
}

void TelnetCodec::AppendEncoded(const uint8_t* data, size_t n, std::string& out) {
  const uint8_t* end = data + n;
  while (data < end) {
    const auto* iac = static_cast<const uint8_t*>(std::memchr(data, kIac, size_t(end - data)));
    const uint8_t* upTo = iac ? iac + 1 : end;
    out.append(reinterpret_cast<const char*>(data), size_t(upTo - data));
    if (iac) out.push_back(char(kIac));
    data = upTo;
  }
}

std::string TelnetCodec::Encode(const uint8_t* data, size_t n) {
  std::string out;
  out.reserve(n + 8);
  AppendEncoded(data, n, out);
  return out;
}

namespace {

class TelnetLine : public CodecLine {
 public:
  explicit TelnetLine(std::unique_ptr<LineDevice> inner) : CodecLine(std::move(inner)) {}

  size_t Read(uint8_t* buf, size_t max) override {
    return ReadDecoded(buf, max, [this](const uint8_t* in, size_t n, std::string& out) {
      codec_.Decode(in, n, out);
    });
  }

  size_t Write(const uint8_t* data, size_t n) override {
    if (!FlushPending()) return 0;
    // Most screens hold no FFh: they go to the device as they came, without
    // a copy, and what it did not take is written again by the sender.
    if (std::memchr(data, TelnetCodec::kIac, n) == nullptr) return Inner().Write(data, n);
    return WriteEncoded(
        data, n,
        [](const uint8_t* in, size_t m, std::string& wire) {
          wire.clear();
          TelnetCodec::AppendEncoded(in, m, wire);
          return wire.size();
        },
        [](uint8_t b) { return b == TelnetCodec::kIac ? size_t(2) : size_t(1); });
  }

  int Rows() const override { return codec_.Rows() > 0 ? codec_.Rows() : CodecLine::Rows(); }

 private:
  TelnetCodec codec_;
};

}  // namespace

std::unique_ptr<LineDevice> MakeTelnetLine(std::unique_ptr<LineDevice> inner) {
  return std::make_unique<TelnetLine>(std::move(inner));
}

}  // namespace host
