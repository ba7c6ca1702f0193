// SPDX-License-Identifier: BSD-2-Clause
#include "handoff/nodefiles.h"

#include "handoff/resume.h"
#include "platform/dosfile.h"
#include "platform/host.h"
#include "platform/textreader.h"
#include "runtime/input.h"
#include "runtime/session.h"

namespace handoff {

std::string ConfigurationLine(int number) {
  const std::string& name = door::Session().configFile;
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
