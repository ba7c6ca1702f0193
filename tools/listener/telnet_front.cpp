// SPDX-License-Identifier: BSD-2-Clause
#include "listener/telnet_front.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "listener/fdio.h"
#include "listener/rlogin.h"

namespace listener {

// Opens telnet calls, with or without a login line. TelnetOpen sends the negotiation from
// CharacterModeRequest and hands the socket itself over as the door's line; TelnetLoginOpen does
// the same first, then feeds TelnetLoginParser single bytes until it reports kDone or kBad, and
// fills the Arrival from the result. Both are reached through the FrontEnd tables at the end.
std::string CharacterModeRequest() {
  constexpr char kIac = '\xff', kWill = '\xfb', kDo = '\xfd', kEcho = '\x01', kSga = '\x03',
                 kNaws = '\x1f';
  return {kIac, kWill, kEcho, kIac, kWill, kSga, kIac, kDo, kSga, kIac, kDo, kNaws};
}

TelnetLoginParser::Status TelnetLoginParser::Feed(unsigned char c) {
  // A finished parser keeps its verdict: bytes fed after kDone or kBad change nothing.
  if (status_ != Status::kMore) return status_;
  constexpr unsigned char kIac = 0xff, kSb = 0xfa, kSe = 0xf0, kWill = 0xfb, kDont = 0xfe,
                          kNaws = 0x1f;
  switch (state_) {
    case State::kData:
      if (c == kIac) {
        state_ = State::kIac;
      } else if (c == '\r') {
        // The CR alone ends the line; a LF or NUL behind it is left to TelnetLoginOpen.
        status_ = Status::kDone;
      } else if (c == '\n' || c == '\0') {
        // the rest of a line end a client sent before
      } else if (c < 0x20 || c > 0x7e || line_.size() == kMaxLine) {
        status_ = Status::kBad;
      } else {
        line_.push_back(char(c));
      }
      break;
    case State::kIac:
      // WILL, WONT, DO and DONT are the consecutive values FBh to FEh and carry one option byte;
      // other commands end here.
      state_ = c >= kWill && c <= kDont ? State::kOption : c == kSb ? State::kSb : State::kData;
      if (c == kSb) sb_.clear();
      if (c == kIac) status_ = Status::kBad;  // an FFh is no part of a name
      break;
    case State::kOption:
      state_ = State::kData;
      break;
    case State::kSb:
      if (c == kIac) {
        state_ = State::kSbIac;
      } else if (sb_.size() < 16) {
        sb_.push_back(char(c));
      }
      break;
    case State::kSbIac:
      // A data byte of FFh arrives doubled inside a subnegotiation and is stored once.
      if (c == kIac) {
        if (sb_.size() < 16) sb_.push_back(char(c));
        state_ = State::kSb;
        break;
      }
      state_ = State::kData;
      // The bytes 1F 00 50 00 18 give 80 columns and 24 rows; a later report replaces an earlier
      // one.
      if (c == kSe && sb_.size() == 5 && static_cast<unsigned char>(sb_[0]) == kNaws) {
        const auto at = [this](size_t i) { return static_cast<unsigned char>(sb_[i]); };
        cols_ = at(1) << 8 | at(2);
        rows_ = at(3) << 8 | at(4);
      }
      break;
  }
  return status_;
}

namespace {

bool TelnetOpen(int sock, Arrival*, DoorLine* line, std::string* why) {
  if (!WriteAll(sock, CharacterModeRequest())) {
    *why = "the caller left before the negotiation";
    return false;
  }
  line->fd = sock;
  line->words = ",telnet";
  return true;
}

constexpr auto kLoginDeadline = std::chrono::seconds(10);

// Reads the login line a byte at a time: what follows it is the door's, on
// the same connection, and must stay unread.
bool TelnetLoginOpen(int sock, Arrival* who, DoorLine* line, std::string* why) {
  if (!TelnetOpen(sock, who, line, why)) return false;
  TelnetLoginParser parser;
  // One deadline covers the whole line, so sending slowly byte by byte gains no time.
  const auto deadline = std::chrono::steady_clock::now() + kLoginDeadline;
  TelnetLoginParser::Status status = TelnetLoginParser::Status::kMore;
  while (status == TelnetLoginParser::Status::kMore) {
    char c = 0;
    const long n = ReadBefore(sock, &c, 1, deadline);
    if (n <= 0) {
      *why = n == 0 ? "the caller left before its login line" : "no login line in time";
      WriteAll(sock, "No login line in time.\r\n");
      return false;
    }
    status = parser.Feed(static_cast<unsigned char>(c));
  }
  if (status == TelnetLoginParser::Status::kBad) {
    *why = "a login line too long or with control bytes";
    WriteAll(sock, "The login line is not [TAG]name.\r\n");
    return false;
  }
  // The NUL or LF of a CR NUL or CR LF line end, when it is already there.
  char next = 0;
  // The peek leaves a byte that is the door's in place, and a caller who sent a bare CR is not
  // waited for.
  if (recv(sock, &next, 1, MSG_PEEK | MSG_DONTWAIT) == 1 && (next == '\0' || next == '\n')) {
    [[maybe_unused]] const ssize_t n = read(sock, &next, 1);
  }
  RloginRequest request;
  if (!ReadRloginRequest({"", parser.Line(), ""}, &request, why)) {
    WriteAll(sock, "The login line is not [TAG]name.\r\n");
    return false;
  }
  who->tag = request.tag;
  who->name = request.name;
  // Both stay 0 when no window report came before the CR; RunSession then leaves the rows to the
  // door.
  who->rows = parser.Rows();
  who->cols = parser.Cols();
  return true;
}

std::string TelnetRefusal(const std::string& text) { return text + "\r\n"; }

}  // namespace

const FrontEnd kTelnetFront = {FrontKind::kTelnet, "telnet", TelnetOpen, TelnetRefusal};
const FrontEnd kTelnetLoginFront = {FrontKind::kTelnetLogin, "telnet-login", TelnetLoginOpen,
                                    TelnetRefusal};

}  // namespace listener
