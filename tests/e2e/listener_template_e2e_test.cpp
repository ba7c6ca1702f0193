// SPDX-License-Identifier: BSD-2-Clause
// Where vellisten finds its default node template: beside its installed
// self (<prefix>/share/velmora/demo for <prefix>/bin/vellisten), or the
// source tree's demo when it runs from the build tree.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "support/pty_runner.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::BuiltProgram;
using testsupport::PtyOptions;
using testsupport::PtyRunner;
using testsupport::ScratchDir;
using testsupport::SourcePath;

// Starts `program` without --template; true once it listens.
bool Listens(PtyRunner& run, const std::string& program, const ScratchDir& scratch) {
  PtyOptions options;
  options.args = {"--port", "0", "--scratch", scratch.Path()};
  options.cwd = scratch.Path();  // never the template's directory
  return run.Start(program, options) && run.WaitFor("listening on 127.0.0.1:", 10000);
}

TEST(ListenerTemplateE2e, FromTheBuildTreeTheSourceDemo) {
  ScratchDir scratch;
  PtyRunner run;
  ASSERT_TRUE(Listens(run, BuiltProgram("vellisten"), scratch)) << run.Output();
  run.Signal(SIGTERM);
  EXPECT_EQ(run.WaitExit(), 0);
}

TEST(ListenerTemplateE2e, InstalledTheTemplateBesideItWhateverThePrefix) {
  ScratchDir prefix;
  fs::create_directories(prefix / "bin");
  fs::copy_file(BuiltProgram("vellisten"), prefix / "bin/vellisten");
  const std::string templ = prefix / "share/velmora/demo";

  ScratchDir scratch;
  {
    PtyRunner run;
    PtyOptions options;
    options.args = {"--port", "0", "--scratch", scratch.Path()};
    ASSERT_TRUE(run.Start(prefix / "bin/vellisten", options)) << run.Error();
    // No template there yet: the message names where it was looked for.
    EXPECT_EQ(run.WaitExit(), 2);
    EXPECT_NE(run.Output().find(templ), std::string::npos) << run.Output();
  }
  fs::create_directories(templ);
  fs::copy(SourcePath("demo"), templ, fs::copy_options::recursive);
  PtyRunner run;
  ASSERT_TRUE(Listens(run, prefix / "bin/vellisten", scratch)) << run.Output();
  run.Signal(SIGTERM);
  EXPECT_EQ(run.WaitExit(), 0);
}

}  // namespace
