// The terminal renderer.
#include "platform/screen.h"

namespace host {

TerminalRenderer::TerminalRenderer(int fd) : fd_(fd) {}
void TerminalRenderer::Flush(const LocalScreen&) {}
void TerminalRenderer::Finish(const LocalScreen&) {}
const char* Cp437ToUtf8(uint8_t) { return "?"; }

}  // namespace host
