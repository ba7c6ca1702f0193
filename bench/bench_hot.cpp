// SPDX-License-Identifier: BSD-2-Clause
// Hot paths: the local ANSI interpreter, macro expansion, DoorWrite to a
// caller's line. Run: build-bench/bench/velmora_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "doubles/fakes.h"
#include "menu/screens.h"
#include "menu/state.h"
#include "platform/charset.h"
#include "platform/host.h"
#include "platform/telnet.h"
#include "runtime/console.h"
#include "runtime/session.h"

namespace {

// A screen file of this run alone: two benchmarks run at once on one
// machine would otherwise write, read and remove each other's.
std::string ScratchPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() /
          (name + "-" + std::to_string(std::random_device{}()) + ".ans"))
      .string();
}

// An ANSI screen's mix: colour changes, cursor moves, text, line ends.
std::string AnsiArt() {
  std::string s;
  for (int row = 0; row < 200; ++row) {
    s += "\x1b[0;1;3" + std::to_string(row % 8) + ";4" + std::to_string((row / 8) % 8) + "m";
    s += "\xdb\xdb\xb2\xb2\xb1\xb1\xb0\xb0 Velmora BBS menu line " + std::to_string(row);
    s += "\x1b[" + std::to_string(1 + row % 23) + ";" + std::to_string(1 + row % 60) + "H";
    s += std::string(30, char('A' + row % 26));
    s += "\r\n";
  }
  return s;
}

void BM_LocalAnsiInterpreter(benchmark::State& state) {
  host::FakeHost fake;
  door::ResetSession();
  host::TheHost().screen.SetWindow(1, 1, 80, 23);
  const std::string art = AnsiArt();
  for (auto _ : state) {
    door::LocalWrite(art);
    benchmark::DoNotOptimize(host::TheHost().screen.memory.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(art.size()));
}
BENCHMARK(BM_LocalAnsiInterpreter);

void BM_ExpandMacros(benchmark::State& state) {
  host::FakeHost fake;
  door::ResetSession();
  menu::ResetState();
  auto& s = door::Session();
  s.callerName = "John Q Public";
  s.callerFirstName = "John";
  s.sysopName = "Demo Sysop";
  s.bbsName = "Velmora Demo BBS";
  menu::State().currentMenu = "MAIN";
  const std::string line =
      "@X0EWelcome @FIRST@ (@USER@) to @BOARDNAME@, node @NODE@, @TIMELEFT@ min left @X1F@MENU@";
  for (auto _ : state) benchmark::DoNotOptimize(menu::ExpandMacros(line));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(line.size()));
}
BENCHMARK(BM_ExpandMacros);

void BM_DoorWriteRemote(benchmark::State& state) {
  host::FakeHost fake;
  door::ResetSession();
  fake.AttachLine();
  door::Session().baudRate = 38400;
  door::Session().comPort = 1;
  const std::string art = AnsiArt();
  for (auto _ : state) {
    door::DoorWrite(art);
    fake.line.sent.clear();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(art.size()));
}
BENCHMARK(BM_DoorWriteRemote);

// A 1 MiB ANSI screen shown with macros to a remote caller: the whole path
// of a DISPLAYA (read, expand, line ends with their colour resets, local
// interpreter, the caller's bytes), without the line itself.
void BM_ShowLargeScreen(benchmark::State& state) {
  host::FakeHost fake;
  door::ResetSession();
  menu::ResetState();
  fake.AttachLine();
  door::Session().baudRate = 38400;
  door::Session().comPort = 1;
  host::TheHost().screen.SetWindow(1, 1, 80, 23);
  const std::string path = ScratchPath("velmora-bench-large");
  std::string line = "\x1b[1;33;44m";
  for (int c = 0xb0; c < 0xe0; ++c) line += char(c);
  line += "\x1b[0m Velmora ";
  while (line.size() < 250) line += line;
  line.resize(250);
  size_t total = 0;
  {
    std::ofstream out(path, std::ios::binary);
    while (total < (1u << 20)) {
      out << line << "\r\n";
      total += line.size() + 2;
    }
  }
  for (auto _ : state) {
    menu::ShowScreenPlain(path);
    fake.line.sent.clear();
  }
  std::remove(path.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(total));
}
BENCHMARK(BM_ShowLargeScreen)->Unit(benchmark::kMillisecond);

// The four kinds of 1 MiB screen of the figures (ANSI with 250-byte
// lines, ANSI art of 79 columns, plain text of 78, lines of four macros) shown with macros to a
// remote caller, on a CP437 line and through the UTF-8 encoder: the door's
// own work for each, without the socket. Arguments: kind, UTF-8.
void BM_ShowScreenKind(benchmark::State& state) {
  host::FakeHost fake;
  door::ResetSession();
  menu::ResetState();
  // The fake line under the UTF-8 wrapper, which it then owns.
  auto owned = std::make_unique<host::FakeLine>();
  host::FakeLine& sink = *owned;
  std::unique_ptr<host::LineDevice> utf8 =
      host::MakeCharsetLine(std::move(owned), host::LineCharset::kUtf8);
  host::TheHost().line = state.range(1) != 0 ? utf8.get() : &sink;
  door::Session().baudRate = 38400;
  door::Session().comPort = 1;
  door::Session().portOpen = true;  // the caller's bytes reach the line
  host::TheHost().screen.SetWindow(1, 1, 80, 23);
  std::string line;
  switch (state.range(0)) {
    case 0:
      line = "\x1b[1;33;44m";
      for (int c = 0xb0; c < 0xe0; ++c) line += char(c);
      while (line.size() < 250) line += "\x1b[0m Velmora \x1b[1;36m";
      line.resize(250);
      break;
    case 1:
      for (int col = 0; col < 79; col += 6)
        line += "\x1b[" + std::to_string(col % 2) + ";3" + std::to_string(col % 8) + ";4" +
                std::to_string(col / 6 % 8) + "m" +
                std::string(size_t(std::min(6, 79 - col)), char(0xb0 + col % 4));
      break;
    case 2:
      while (line.size() < 78) line += "Welcome to the Velmora demo board, plain text ";
      line.resize(78);
      break;
    default:  // the figures' macro screen: four macros a line
      door::Session().callerName = "John Q Public";
      door::Session().bbsName = "Velmora Demo BBS";
      line = "Hello @USER@ on node @NODE@, @TIMELEFT@ minutes left at @BOARDNAME@";
      break;
  }
  const std::string path = ScratchPath("velmora-bench-kind");
  size_t total = 0;
  {
    std::ofstream out(path, std::ios::binary);
    for (; total < (1u << 20); total += line.size() + 2) out << line << "\r\n";
  }
  size_t sent = 0;
  for (auto _ : state) {
    menu::ShowScreenPlain(path);
    sent = sink.sent.size();
    sink.sent.clear();
  }
  std::remove(path.c_str());
  host::TheHost().line = nullptr;
  state.counters["sent"] = double(sent);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(total));
}
BENCHMARK(BM_ShowScreenKind)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->ArgNames({"kind", "utf8"})
    ->Unit(benchmark::kMillisecond);

// A 64 KiB window of CP437 art sent through a recoding line to a caller
// who takes 4 KiB a write, as a slow reader's full socket does, written on
// as the sender writes: the line's own work. Argument: telnet (else UTF-8).
void BM_SlowReaderSend(benchmark::State& state) {
  struct Slow : host::FakeLine {
    size_t Write(const uint8_t* data, size_t n) override {
      return host::FakeLine::Write(data, std::min<size_t>(n, 4096));
    }
  };
  auto owned = std::make_unique<Slow>();
  Slow& sink = *owned;
  const std::unique_ptr<host::LineDevice> line =
      state.range(0) != 0 ? host::MakeTelnetLine(std::move(owned))
                          : host::MakeCharsetLine(std::move(owned), host::LineCharset::kUtf8);
  std::string window;
  while (window.size() < 64 * 1024)
    window += "\x1b[1;33;44m\xc9\xcd\xcd\xbb\xb0\xb1\xb2\xdb\xff Velmora ";
  window.resize(64 * 1024);
  const auto* data = reinterpret_cast<const uint8_t*>(window.data());
  for (auto _ : state) {
    for (size_t at = 0; at < window.size();) at += line->Write(data + at, window.size() - at);
    line->TransmitterReady();
    sink.sent.clear();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(window.size()));
}
BENCHMARK(BM_SlowReaderSend)->Arg(0)->Arg(1)->ArgName("telnet");

}  // namespace

BENCHMARK_MAIN();
