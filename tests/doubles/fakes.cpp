// SPDX-License-Identifier: BSD-2-Clause
// The fakes that tests wire into the host: keyboard, waiter, the whole host.
#include <climits>

#include "doubles/fakes.h"

namespace host {

// Simulates keyboard, caller's line and waiting on one fake clock, so no real time passes. Keys
// and line events sit in queues ordered by due time. A wait delivers what is due, and when it has
// to pass time it moves the clock to the next key or event or to its limit, then delivers again.
// FakeHost installs these fakes in the global host for its own lifetime.
void FakeKeyboard::Type(const std::string& codes, int64_t afterMs) {
  int64_t at = clock_->MonotonicMs() + (afterMs < 0 ? 0 : afterMs);
  // Keys keep the order of their times; keys of one time keep the order typed.
  auto pos = queue_.end();
  while (pos != queue_.begin() && std::prev(pos)->at > at) --pos;
  // Stepping past each inserted key makes "ab" come out as a, then b.
  for (char c : codes) pos = std::next(queue_.insert(pos, Pending{at, uint8_t(c)}));
}

void FakeKeyboard::TypeExtended(uint8_t scan, int64_t afterMs) {
  // Built by count because a "\0" literal would give an empty string; both codes fall due together
  // and take two reads.
  Type(std::string(1, '\0') + char(scan), afterMs);
}

bool FakeKeyboard::KeyWaiting() {
  return !queue_.empty() && queue_.front().at <= clock_->MonotonicMs();
}

int FakeKeyboard::ReadKey() {
  // Does not block; 0 is also the first code of an extended key, so callers need KeyWaiting to
  // tell them apart.
  if (!KeyWaiting()) return 0;
  int code = queue_.front().code;
  queue_.pop_front();
  return code;
}

int64_t FakeKeyboard::NextKeyAt() const { return queue_.empty() ? -1 : queue_.front().at; }

namespace {

FakeClock* HostFakeClock() { return dynamic_cast<FakeClock*>(TheHost().clock); }

}  // namespace

void FakeWaiter::ScheduleLineBytes(const std::string& bytes, int64_t afterMs) {
  Schedule(Event{0, bytes, false}, afterMs);
}

void FakeWaiter::ScheduleCarrierLoss(int64_t afterMs) { Schedule(Event{0, {}, true}, afterMs); }

void FakeWaiter::Schedule(Event e, int64_t afterMs) {
  Clock* clock = TheHost().clock;
  e.at = (clock != nullptr ? clock->MonotonicMs() : 0) + (afterMs < 0 ? 0 : afterMs);
  auto pos = events_.end();
  while (pos != events_.begin() && std::prev(pos)->at > e.at) --pos;
  events_.insert(pos, std::move(e));
}

void FakeWaiter::Deliver() {
  FakeLine* line = dynamic_cast<FakeLine*>(TheHost().line);
  Clock* clock = TheHost().clock;
  if (line == nullptr || clock == nullptr) return;  // kept until a fake line is attached
  int64_t now = clock->MonotonicMs();
  while (!events_.empty() && events_.front().at <= now) {
    if (events_.front().dropCarrier)
      line->dcd = false;
    else
      line->Receive(events_.front().bytes);
    events_.pop_front();
  }
}

bool FakeWaiter::InputReady() {
  Host& h = TheHost();
  if (h.keyboard != nullptr && h.keyboard->KeyWaiting()) return true;
  FakeLine* line = dynamic_cast<FakeLine*>(h.line);
  // A dropped carrier does not count as input, so Wait still moves the clock after delivering one.
  return line != nullptr && !line->incoming.empty();
}

void FakeWaiter::AdvanceTowards(int maxMs) {
  FakeClock* clock = HostFakeClock();
  if (clock == nullptr) return;
  int64_t now = clock->MonotonicMs();
  // No bound and nothing scheduled would block a real program for ever; an
  // hour lets the program's own time-outs fire instead.
  int64_t target = now + (maxMs < 0 ? 3600000 : maxMs);
  if (auto* kb = dynamic_cast<FakeKeyboard*>(TheHost().keyboard)) {
    int64_t at = kb->NextKeyAt();
    // At time 1000 with a limit of 500, a key due at 1200 cuts the step to 200 ms.
    if (at > now && at < target) target = at;
  }
  for (const Event& e : events_)
    if (e.at > now) {
      if (e.at < target) target = e.at;
      break;
    }
  // At least 1 ms passes even for a zero limit, so a polling loop still reaches its time-out.
  clock->Advance(target > now ? target - now : 1);
  Deliver();
}

void FakeWaiter::Wait(int maxMs) {
  ++waits;
  Deliver();
  if (InputReady()) return;
  AdvanceTowards(maxMs);
}

void FakeWaiter::WaitWritable(int maxMs) {
  ++waits;
  // Pending input does not end this wait early, unlike Wait.
  Deliver();
  AdvanceTowards(maxMs);
}

// The old host is copied before the body overwrites it, so nested instances must end in reverse
// order.
FakeHost::FakeHost() : previous_(std::make_unique<Host>(TheHost())) {
  Host& h = TheHost();
  h.clock = &clock;
  h.keyboard = &keyboard;
  h.line = nullptr;
  h.screen = LocalScreen();
  h.renderer = nullptr;
  h.speaker = &speaker;
  h.waiter = &waiter;
}

FakeHost::~FakeHost() { TheHost() = *previous_; }

}  // namespace host
