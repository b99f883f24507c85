/*
 * Records button, dial and pedal calls as events in one shared list, which a test empties with
 * takeEvents() or waitForEvents(). eventsLock guards the list, so calls may come from other
 * threads, and each new event wakes a waiting test. An event is handed out once.
 */
#include "tests/support/recorded_events.h"

#include <gdk/gdk.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <utility>

#include "host/control/controllers.h"
#include "host/core/gdk_lock.h"
#include "host/ui/input.h"
#include "tests/support/bounds.h"

namespace kelvo::test {
namespace {

std::mutex eventsLock;
std::condition_variable eventsChanged;
std::vector<Event> events;

void record(Event e) {
  // Asked during the call itself, since the lock's state may differ by the time the test takes the
  // event.
  e.underGdkLock = gdkLockHeld();
  {
    std::lock_guard<std::mutex> lock(eventsLock);
    events.push_back(e);
  }
  eventsChanged.notify_all();
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Event& e) {
  return out << e.kind << "(" << e.a << "," << e.b << ")";
}

void installGdkLockProbe() { kelvoGdkThreadsInit(); }

std::vector<Event> takeEvents() {
  std::lock_guard<std::mutex> lock(eventsLock);
  return std::exchange(events, {});
}

std::vector<Event> waitForEvents(std::size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(eventsLock);
  // Events recorded before the wait count too. After a time-out the result may hold fewer than
  // count, so the caller must check its size.
  eventsChanged.wait_for(lock, bound(timeoutMs), [&] { return events.size() >= count; });
  return std::exchange(events, {});
}

}  // namespace kelvo::test

using kelvo::test::Event;

void buttonPressed(int n) { kelvo::test::record({"press", n, 0}); }
void buttonReleased(int n) { kelvo::test::record({"release", n, 0}); }
int dialValueChanged(int delta) {
  kelvo::test::record({"dial", delta, 0});
  return 0;
}
void exprPedalValueChanged(int controller, int value) { kelvo::test::record({"expr", controller, value}); }
int switchPedalValueChanged(int controller, int value, int* state) {
  kelvo::test::record({"switch", controller, value});
  *state = value;
  return 0;
}

const BoardEvents& kelvo::test::recordedBoardEvents() {
  // Listed by position: the press and release functions have the same type, so swapping them would
  // still compile.
  static const BoardEvents events{buttonPressed, buttonReleased, dialValueChanged, switchPedalValueChanged,
                                  exprPedalValueChanged};
  return events;
}
