// SPDX-License-Identifier: BSD-2-Clause
#include "listener/telnet_front.h"

#include "listener/fdio.h"

namespace listener {

std::string CharacterModeRequest() {
  constexpr char kIac = '\xff', kWill = '\xfb', kDo = '\xfd', kEcho = '\x01', kSga = '\x03',
                 kNaws = '\x1f';
  return {kIac, kWill, kEcho, kIac, kWill, kSga, kIac, kDo, kSga, kIac, kDo, kNaws};
}

namespace {

bool TelnetOpen(int sock, const Options&, Arrival*, DoorLine* line, std::string* why) {
  if (!WriteAll(sock, CharacterModeRequest())) {
    *why = "the caller left before the negotiation";
    return false;
  }
  line->fd = sock;
  line->words = ",telnet";
  return true;
}

std::string TelnetRefusal(const std::string& text) { return text + "\r\n"; }

}  // namespace

const FrontEnd kTelnetFront = {FrontKind::kTelnet, "telnet", TelnetOpen, TelnetRefusal};

}  // namespace listener
