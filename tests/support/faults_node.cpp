// SPDX-License-Identifier: BSD-2-Clause
#include "faults_node.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "escaped.h"
#include "vt_screen.h"

namespace fs = std::filesystem;

namespace testsupport {

// Errors in the walk go to an error code and end it without throwing, so a root that does not
// exist gives an empty snapshot.
FileSnapshot SnapshotFiles(const std::string& root) {
  FileSnapshot files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    // Names relative to the root let snapshots of two different directories be compared.
    files[fs::relative(it->path(), root).string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

// The first pass finds missing and changed files, the second those that only the actual snapshot
// has. Equal sizes get a "contents differ" note, since the two numbers alone would show no
// difference.
std::string DescribeDifferences(const FileSnapshot& expected, const FileSnapshot& actual) {
  std::string out;
  for (const auto& [name, bytes] : expected) {
    auto it = actual.find(name);
    if (it == actual.end()) {
      out += name + ": missing\n";
    } else if (it->second != bytes) {
      out += name + ": " + std::to_string(it->second.size()) + " bytes, expected " + std::to_string(bytes.size()) +
             (it->second.size() == bytes.size() ? " (contents differ)" : "") + "\n";
    }
  }
  for (const auto& [name, bytes] : actual) {
    if (expected.count(name) == 0) out += name + ": unexpected file of " + std::to_string(bytes.size()) + " bytes\n";
  }
  return out;
}

FaultNode::FaultNode() : ScratchDir(SourcePath("demo")) {
  Write("Main.mnu",
        "0,EXIT,X,\r\n"
        "0,COMM,D,DOOR.BAT\r\n"
        "0,MENU,F,Files\r\n"
        "0,TRIBMAIN,M,\r\n"
        "0,BYE,B,Goodbye\r\n"
        "0,PAGE,P,NoSysop\r\n"
        "0,DISPLAY,N,News\r\n"
        "0,PDISPLAY,V,Secret\r\n");
  Write("prompt.def", "Choose: ");
  Write("DOOR.BAT", "@ECHO OFF\r\nsh DOORS/HELLO.SH\r\n");
}

void FaultNode::Drop(const std::string& relative) const {
  std::error_code ec;
  fs::remove(fs::path(Path()) / relative, ec);
}

void FaultNode::UseRemoteDoorSys(const std::string& name, int minutes,
                                 const std::string& graphics, const std::string& alias) const {
  std::string cfg = Read("Velmora.cfg");
  // Replaces the first line up to its CR, which keeps the line ending and the settings below it.
  cfg.replace(0, cfg.find('\r'), "GAP");
  Write("Velmora.cfg", cfg);
  Drop("TRIBBS.SYS");
  std::vector<std::string> door(40, "0");
  door[0] = "COM1:";
  door[1] = "38400";
  door[9] = name;
  door[10] = "Testville";
  door[14] = "10";
  door[18] = std::to_string(minutes);
  door[19] = graphics;
  door[35] = alias;
  std::string doorSys;
  for (const std::string& l : door) doorSys += l + "\r\n";
  Write("DOOR.SYS", doorSys);
}

// If the pipe cannot be made, for instance because the path exists, fd_ stays -1 and Read()
// returns an empty string.
StderrPipe::StderrPipe(const std::string& path) : path_(path) {
  if (::mkfifo(path.c_str(), 0666) == 0) {
    ::chmod(path.c_str(), 0666);  // a door run as another user can still report
    // Without O_NONBLOCK this open would wait for a writer. Create the pipe before starting the
    // program, whose own open for writing waits until there is a reader.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
}

StderrPipe::~StderrPipe() {
  if (fd_ >= 0) ::close(fd_);
}

// The loop ends when the pipe is empty or has no writer. Bytes gather in got_, so later calls
// return the earlier text as well.
std::string StderrPipe::Read() {
  char buf[4096];
  ssize_t n;
  while (fd_ >= 0 && (n = ::read(fd_, buf, sizeof buf)) > 0) got_.append(buf, size_t(n));
  return got_;
}

bool StartWithStderrFile(PtyRunner& run, const std::string& program, const FaultLaunch& launch) {
  PtyOptions options;
  // The last "sh" becomes $0, so "$@" starts with the prefix, or with the program when there is
  // none. The redirection is done before the exec and carries over to the program.
  options.args = {"-c", "exec \"$@\" 2>\"$FAULTS_STDERR\"", "sh"};
  options.args.insert(options.args.end(), launch.prefix.begin(), launch.prefix.end());
  options.args.push_back(program);
  options.args.insert(options.args.end(), launch.args.begin(), launch.args.end());
  // The sysop's log would otherwise share standard error with the report
  // these tests read; a test that wants the log names a file for it.
  options.env.push_back("VELMORA_LOG=/dev/null");
  options.env.insert(options.env.end(), launch.env.begin(), launch.env.end());
  options.env.push_back("FAULTS_STDERR=" + launch.stderrPath);
  options.cwd = launch.cwd;
  return run.Start("/bin/sh", options);
}

bool LocalLogonToPrompt(PtyRunner& run, std::string* why) {
  if (!WaitForScreenText(run, "Please enter your name:", 10000)) {
    *why = "no name prompt:\n" + PictureText(run);
    return false;
  }
  run.Write("Faulty Caller\r");
  if (!WaitForScreenText(run, "Choose:", 10000)) {
    *why = "no menu prompt:\n" + PictureText(run);
    return false;
  }
  // The renderer has drawn the prompt, so start-up has written its files.
  return true;
}

CallerPty::CallerPty() {
  // O_CLOEXEC keeps the master out of child processes; a copy held by the door would keep the line
  // up after HangUp().
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  // The slave can be opened only after grantpt and unlockpt. If a step fails, slave_ stays empty
  // and Ok() is false.
  if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) {
    if (const char* name = ::ptsname(master_)) slave_ = name;
  }
}

CallerPty::~CallerPty() { HangUp(); }

bool CallerPty::WaitFor(const std::string& needle, PtyRunner& console, size_t from, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Searches all the bytes gathered since `from`, so text split over two reads is found, and text
  // that has already come succeeds without waiting.
  while (received_.find(needle, from) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= end || master_ < 0) return false;
    struct pollfd p{master_, POLLIN, 0};
    // Short waits of 20 ms let the console be drained between them, even while the caller's line
    // is silent.
    if (::poll(&p, 1, 20) > 0 && (p.revents & POLLIN) != 0) {
      char buf[4096];
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n > 0) received_.append(buf, size_t(n));
    }
    console.Drain(1);
  }
  return true;
}

void CallerPty::Send(const std::string& bytes) {
  if (master_ >= 0) (void)!::write(master_, bytes.data(), bytes.size());
}

size_t CallerPty::ReadUpTo(size_t max, int timeoutMs) {
  if (master_ < 0 || max == 0) return 0;
  struct pollfd p{master_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0 || (p.revents & POLLIN) == 0) return 0;
  char buf[4096];
  // One call reads at most 4096 bytes, even for a larger `max`. They also join received_, so
  // WaitFor and Mark take them into account.
  const ssize_t n = ::read(master_, buf, std::min(max, sizeof buf));
  if (n <= 0) return 0;
  received_.append(buf, size_t(n));
  return size_t(n);
}

void CallerPty::HangUp() {
  if (master_ >= 0) ::close(master_);
  // With -1 a second hang-up, such as the destructor's, does nothing, Send and ReadUpTo return at
  // once, and WaitFor can only find what has already come.
  master_ = -1;
}

std::string CallerPty::Seen() const { return EscapedTail(received_, 3000); }

std::string PictureText(const PtyRunner& run) {
  VtScreen vt = PictureOf(run);
  std::string rows;
  for (int y = 1; y <= 25; ++y) rows += vt.Row(y) + "\n";
  return rows;
}

bool RemoteCallerDoor::ToPrompt() {
  // One write: the RIPscript query (no answer), the ANSI probe, and the
  // request for a report from the far corner.
  if (!WaitFor("\x1b[255B\x1b[6n")) return false;
  // Two equal reports, row 24 and column 80, answer the probe and the far-corner request. Send
  // moves `from` first, so the wait below looks only at what comes after the answers.
  Send("\x1b[24;80R\x1b[24;80R");
  return WaitFor("Choose: ");
}

std::string RemoteCallerDoor::Why() const {
  return caller.Seen() + "\n--- console ---\n" + PictureText(console);
}

}  // namespace testsupport
