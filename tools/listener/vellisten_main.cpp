// vellisten: accepts telnet callers on 127.0.0.1 and runs a node for each.
// This file finds the programs and the template and starts the accept loop.
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "listener/nodefiles.h"
#include "listener/options.h"
#include "listener/server.h"

namespace fs = std::filesystem;

namespace {

std::string SelfDirectory() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return ".";
  std::string path(buf, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

// The bundled demo node: installed, it lies at the same place relative to
// the program wherever the tree was installed (<prefix>/share/velmora/demo
// for <prefix>/bin/vellisten); run from the build tree, it is the source
// tree's demo.
std::string DefaultTemplate() {
  const fs::path self = SelfDirectory();
  std::error_code ec;
  const fs::path installed = (self / VELLISTEN_INSTALLED_TEMPLATE).lexically_normal();
  if (fs::is_directory(installed, ec)) return installed.string();
  if (fs::equivalent(self, VELLISTEN_BUILD_DIR, ec)) return VELLISTEN_SOURCE_TEMPLATE;
  return installed.string();
}

// The terminal page, found as the template is: installed beside the
// program, or built into the build tree by its `web` target.
std::string DefaultWebDir() {
  const fs::path self = SelfDirectory();
  std::error_code ec;
  if (fs::equivalent(self, VELLISTEN_BUILD_DIR, ec)) return VELLISTEN_BUILD_DIR "/web";
  return (self / VELLISTEN_INSTALLED_WEB).lexically_normal().string();
}

}  // namespace

int main(int argc, char** argv) {
  listener::ServerPlan plan;
  listener::Options& options = plan.options;
  bool help = false, version = false;
  std::string error;
  if (!listener::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), options, &help,
                              &error, &version)) {
    std::fprintf(stderr, "vellisten: %s\n%s", error.c_str(), listener::kUsage);
    return 2;
  }
  if (help) {
    std::fputs(listener::kUsage, stdout);
    return 0;
  }
  if (version) {
    std::fputs(listener::VersionText().c_str(), stdout);
    return 0;
  }
  if (options.templateDir.empty()) options.templateDir = DefaultTemplate();
  std::string configText;
  if (!listener::ReadConfigHead((fs::path(options.templateDir) / options.config).string(),
                                &configText)) {
    std::fprintf(stderr, "vellisten: no %s in the template %s\n", options.config.c_str(),
                 options.templateDir.c_str());
    return 2;
  }
  if (!listener::NodeDirectory(configText, &plan.dropDir)) {
    std::fprintf(stderr, "vellisten: line 2 of %s must name a directory inside the template\n",
                 options.config.c_str());
    return 2;
  }
  plan.velnode = options.velnode.empty() ? SelfDirectory() + "/velnode" : options.velnode;
  plan.scratch = options.scratchBase;
  if (plan.scratch.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    plan.scratch = tmp && *tmp ? tmp : "/tmp";
  }
  plan.endpoints.push_back({listener::FrontKind::kTelnet, options.port});
  if (options.wsPort >= 0) {
    if (options.webDir.empty()) options.webDir = DefaultWebDir();
    plan.endpoints.push_back({listener::FrontKind::kWebSocket, options.wsPort});
  }
  return listener::Serve(plan);
}
