// Test definitions of the input and controller entry points (buttonPressed,
// exprPedalValueChanged, ...): each call is recorded with whether the GDK
// lock was held. The board reader gets them as its record of events
// (recordedBoardEvents); the window's handlers, which call the interface's
// functions by name, meet them at link time. Compiled into the tests that
// need them, not into the support library.
#pragma once

#include <string>
#include <vector>

#include "host/control/board_events.h"

namespace kelvo::test {

struct Event {
  std::string kind;  // "press", "release", "dial", "expr", "switch"
  int a = 0;         // button, dial step or controller
  int b = 0;         // controller value
  bool underGdkLock = false;
  bool operator==(const Event& o) const { return kind == o.kind && a == o.a && b == o.b; }
};

std::ostream& operator<<(std::ostream& out, const Event& e);

// Routes GDK's thread lock through a counter so events can tell whether it
// was held. Call before anything else touches GDK.
void installGdkLockProbe();

// The recording functions as the board reader's events.
const BoardEvents& recordedBoardEvents();

std::vector<Event> takeEvents();
// Waits until at least `count` events arrived; returns them all.
std::vector<Event> waitForEvents(std::size_t count, int timeoutMs);

}  // namespace kelvo::test
