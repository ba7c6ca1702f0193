// Placeholder until the host layer lands.
#include "platform/host.h"

namespace host {
Host& TheHost() {
  static Host h;
  return h;
}
}  // namespace host
