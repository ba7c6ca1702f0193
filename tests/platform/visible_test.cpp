// SPDX-License-Identifier: BSD-2-Clause
// Control bytes spelt out for the sysop's terminal.
#include "platform/visible.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct VisibleCase {
  std::string in;
  std::string out;
};

TEST(VisibleText, SpellsOutWhatATerminalWouldActOn) {
  const VisibleCase cases[] = {
      {"C:\\BBS\\Main.mnu", "C:\\BBS\\Main.mnu"},
      {"\x1b]0;owned\x07", "^[]0;owned^G"},
      {"\x1b[2J\x1b[31m", "^[[2J^[[31m"},
      {std::string("a\0b", 3), "a^@b"},
      {"tab\there\r\n", "tab^Ihere^M^J"},
      {"\x1f\x7f", "^_^?"},
      // CP437 bytes and other text that is not UTF-8: one hex form a byte.
      {"\xfe Menu \x9b"
       "2J",
       "<FE> Menu <9B>2J"},
      // UTF-8 stays readable, its C1 controls do not pass.
      {"Men\xc3\xbc \xe2\x94\x80 \xf0\x9f\x98\x80", "Men\xc3\xbc \xe2\x94\x80 \xf0\x9f\x98\x80"},
      {"\xc2\x9b"
       "2J \xc2\x85",
       "<C2><9B>2J <C2><85>"},
      // Bidirectional controls would reorder the line; their neighbours pass.
      {"menu \xe2\x80\xaegnp.exe \xe2\x81\xa6x\xe2\x81\xa9 \xe2\x80\xaa\xe2\x80\xac",
       "menu <E2><80><AE>gnp.exe <E2><81><A6>x<E2><81><A9> <E2><80><AA><E2><80><AC>"},
      {"\xe2\x80\xa9 \xe2\x80\xaf \xe2\x81\xa5 \xe2\x81\xaa",
       "\xe2\x80\xa9 \xe2\x80\xaf \xe2\x81\xa5 \xe2\x81\xaa"},
      // Overlong, surrogate and cut-off sequences.
      {"\xc0\xaf \xed\xa0\x80 \xe2\x94", "<C0><AF> <ED><A0><80> <E2><94>"},
      {"", ""},
  };
  for (const VisibleCase& c : cases) EXPECT_EQ(host::VisibleText(c.in), c.out) << c.out;
}

TEST(VisibleText, NothingItGivesIsAControlByte) {
  std::string every;
  for (int b = 0; b < 256; ++b) every += char(b);
  for (unsigned char c : host::VisibleText(every + every)) {
    EXPECT_GE(c, 0x20);
    EXPECT_NE(c, 0x7F);
    EXPECT_LT(c, 0x80);  // no byte of the run forms UTF-8 with its neighbours
  }
}

}  // namespace
