// SPDX-License-Identifier: BSD-2-Clause
#include "handoff/nodefiles.h"

#include <vector>

#include "handoff/resume.h"
#include "platform/dosfile.h"
#include "platform/host.h"
#include "platform/textreader.h"
#include "runtime/input.h"
#include "runtime/session.h"

namespace handoff {

std::string ConfigurationLine(int number) {
  const door::DoorSession& session = door::Session();
  // The start's reading, where there was one: the file is not opened again
  // for every command.
  if (session.configKept) {
    const std::vector<std::string>& lines = session.configLines;
    return number >= 1 && size_t(number) <= lines.size() ? lines[size_t(number) - 1] : std::string();
  }
  const std::string& name = session.configFile;
  dos::TextReader reader;
  if (!reader.Open(name)) door::DoorFatalIo(reader.Error(), "cannot read configuration file", name);
  std::string line;
  for (int i = 1; i <= number; ++i) {
    line.clear();
    reader.ReadLine(line);
  }
  return line;
}

std::string ReadNodeDirectory() { return ConfigurationLine(2); }

std::string NodeFile(const std::string& name) { return ReadNodeDirectory() + name; }

bool IsOpenFailure(int dosError) {
  return dosError == dos::kFileNotFound || dosError == dos::kPathNotFound ||
         dosError == dos::kAccessDenied;
}

void PauseMs(int ms) {
  host::Host& h = host::TheHost();
  if (h.renderer) h.renderer->Flush(h.screen);
  h.clock->SleepMs(ms);
  door::DoorCheckSignals();
}

}  // namespace handoff
