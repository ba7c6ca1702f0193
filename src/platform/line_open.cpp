// Opening the caller's line from its description.
#include "platform/line.h"

namespace host {

std::unique_ptr<LineDevice> OpenLine(const std::string& spec, std::string* error) {
  if (error != nullptr) *error = "cannot open line " + spec;
  return nullptr;
}

}  // namespace host
