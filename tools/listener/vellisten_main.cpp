// SPDX-License-Identifier: BSD-2-Clause
// vellisten: accepts telnet and RLogin callers and runs a node for each.
// This file finds the programs and the template and starts the accept loop.
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "listener/activation.h"
#include "listener/identities.h"
#include "listener/nodefiles.h"
#include "listener/options.h"
#include "listener/server.h"
#include "listener/ws_front.h"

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
// for <prefix>/bin/vellisten); run from the build tree, the source tree's
// demo through the link the build puts beside the program.
std::string DefaultTemplate() {
  const fs::path self = SelfDirectory();
  std::error_code ec;
  const fs::path installed = (self / VELLISTEN_INSTALLED_TEMPLATE).lexically_normal();
  if (fs::is_directory(installed, ec)) return installed.string();
  const fs::path built = fs::canonical(self / VELLISTEN_BUILD_TEMPLATE, ec);
  if (!ec && fs::is_directory(built, ec)) return built.string();
  return installed.string();
}

// The terminal page, found as the template is: installed beside the
// program, or in the build tree, where its `web` target builds it beside
// the program.
std::string DefaultWebDir() {
  const fs::path self = SelfDirectory();
  std::error_code ec;
  const fs::path installed = (self / VELLISTEN_INSTALLED_WEB).lexically_normal();
  if (fs::is_directory(installed, ec)) return installed.string();
  if (fs::is_regular_file(self / "web" / "index.html", ec)) return (self / "web").string();
  return installed.string();
}

bool ReadWholeFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  *text = bytes.str();
  return static_cast<bool>(in);
}

// The drop directory a template's configuration names; false with a message.
bool TemplateDropDir(const std::string& templ, const std::string& config, std::string* dropDir) {
  std::string head;
  if (!listener::ReadConfigHead((fs::path(templ) / config).string(), &head)) {
    std::fprintf(stderr, "vellisten: no %s in the template %s\n", config.c_str(), templ.c_str());
    return false;
  }
  if (!listener::NodeDirectory(head, dropDir)) {
    std::fprintf(stderr, "vellisten: line 2 of %s must name a directory inside the template\n",
                 (fs::path(templ) / config).c_str());
    return false;
  }
  return true;
}

// The allow file, the codes and the home, checked before the first call.
bool LoadServerFiles(listener::ServerPlan& plan) {
  const listener::Options& o = plan.options;
  std::string text, error;
  // A list file read whole and parsed; false with a message when either fails.
  const auto load = [&](const std::string& path, const char* what, auto parse) {
    if (!ReadWholeFile(path, &text)) {
      std::fprintf(stderr, "vellisten: cannot read the %s %s\n", what, path.c_str());
      return false;
    }
    if (!parse(text, &error)) {
      std::fprintf(stderr, "vellisten: %s: %s\n", path.c_str(), error.c_str());
      return false;
    }
    return true;
  };
  if (!o.allowFile.empty()) {
    if (!load(o.allowFile, "allow file", [&](const std::string& t, std::string* e) {
          return listener::ParseAllowText(t, &plan.allow, e);
        }))
      return false;
    plan.checkAllow = true;
  }
  if (!o.codesFile.empty()) {
    if (!load(o.codesFile, "codes file", [&](const std::string& t, std::string* e) {
          return listener::ParseCodesText(t, &plan.codes, e);
        }))
      return false;
    for (listener::DoorCode& code : plan.codes) {
      if (!code.templateDir.empty() && !TemplateDropDir(code.templateDir, o.config, &code.dropDir))
        return false;
    }
    plan.checkCodes = true;
  }
  if (!o.homeDir.empty()) {
    std::error_code ec;
    fs::create_directories(o.homeDir, ec);
    listener::IdentityStore store;
    if (ec || !store.Open((fs::path(o.homeDir) / "identities.db").string(), &error)) {
      std::fprintf(stderr, "vellisten: the home %s: %s\n", o.homeDir.c_str(),
                   ec ? ec.message().c_str() : error.c_str());
      return false;
    }
  }
  return true;
}


// The nodes' status, as velwatch --list gives it for the watch directory.
int ShowStatus(std::string dir) {
  if (dir.empty()) {
    const char* env = std::getenv("VELMORA_WATCH_DIR");
    dir = env != nullptr ? env : "";
  }
  if (dir.empty()) {
    std::fputs("vellisten: --status needs --watch-dir DIR or VELMORA_WATCH_DIR\n", stderr);
    return 2;
  }
  const std::string velwatch = SelfDirectory() + "/velwatch";
  execl(velwatch.c_str(), velwatch.c_str(), "--list", "--dir", dir.c_str(), static_cast<char*>(nullptr));
  std::fprintf(stderr, "vellisten: cannot run %s: %s\n", velwatch.c_str(), std::strerror(errno));
  return 1;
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
  // The nodes run in their own directories: a relative name would be theirs.
  if (!options.watchDir.empty()) options.watchDir = fs::absolute(options.watchDir).string();
  if (options.status) return ShowStatus(options.watchDir);
  if (options.templateDir.empty()) options.templateDir = DefaultTemplate();
  if (!TemplateDropDir(options.templateDir, options.config, &plan.dropDir)) return 2;
  plan.velnode = options.velnode.empty() ? SelfDirectory() + "/velnode" : options.velnode;
  plan.scratch = options.scratchBase;
  if (plan.scratch.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    plan.scratch = tmp && *tmp ? tmp : "/tmp";
  }
  if (!LoadServerFiles(plan)) return 2;
  if (options.webDir.empty()) options.webDir = DefaultWebDir();
  if (options.wsPort >= 0 && !fs::exists(fs::path(options.webDir) / "index.html")) {
    std::fprintf(stderr,
                 "vellisten: no terminal page in %s (cmake --build build --target web): a "
                 "browser gets 404\n",
                 options.webDir.c_str());
  }
  listener::UseWebOptions(options);
  if (options.check) {
    std::puts("vellisten: the template, allow file, codes and home are in order");
    return 0;
  }
  const auto env = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value != nullptr ? value : "");
  };
  plan.endpoints = listener::InheritedEndpoints(
      env("LISTEN_PID"), env("LISTEN_FDS"), env("LISTEN_FDNAMES"), static_cast<long>(getpid()),
      options.telnetLogin ? listener::FrontKind::kTelnetLogin : listener::FrontKind::kTelnet);
  // Meant for this process alone, never for a door.
  for (const char* name : {"LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES"}) unsetenv(name);
  if (!plan.endpoints.empty()) return listener::Serve(plan);
  if (options.port >= 0) {
    plan.endpoints.push_back({options.telnetLogin ? listener::FrontKind::kTelnetLogin
                                                  : listener::FrontKind::kTelnet,
                              options.port});
  }
  if (options.rloginPort >= 0) {
    plan.endpoints.push_back({listener::FrontKind::kRlogin, options.rloginPort});
  }
  if (options.wsPort >= 0) {
    plan.endpoints.push_back({listener::FrontKind::kWebSocket, options.wsPort});
  }
  return listener::Serve(plan);
}
