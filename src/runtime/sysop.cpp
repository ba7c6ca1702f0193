// Placeholder until the chat and shell land: the keys do nothing.
#include "runtime/sysop.h"

namespace door {
void DoorChat() {}
void DoorShell() {}
void ChatPutChar(uint8_t) {}
std::string ChatWrapWord(std::string&, uint8_t) { return {}; }
void ChatScrollPane(int) {}
}  // namespace door
