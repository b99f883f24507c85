// Footswitch to screen: from the virtual board writing a press message to
// the current screen's button handler running (through the reader, the GDK
// lock and the state machine), beside the bare round trip of the same two
// bytes through a pseudo-terminal, measured in the same run.
#include <gdk/gdk.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench/support/latency_report.h"
#include "host/control/control_board.h"
#include "host/core/gdk_lock.h"
#include "host/core/globals.h"
#include "host/ui/screens.h"
#include "host/ui/input.h"
#include "host/ui/state_machine.h"
#include "platform/board/virtual_board.h"

using kelvo::bench::barePtyRoundTrips;
using kelvo::bench::nowNs;
using kelvo::bench::report;

namespace {

std::atomic<long long> handledAt{0};
std::atomic<int> handled{0};

void onButton(int) {
  handledAt = nowNs();
  handled++;
}

// A screen whose footswitches act on press, as the menus' do.
State benchScreen() {
  State s;
  s.name = "Bench_Screen";
  s.button = onButton;
  for (int& flag : s.immediate) flag = 1;
  return s;
}
State screen = benchScreen();

}  // namespace

int main(int argc, char** argv) {
  const int presses = argc > 1 ? std::atoi(argv[1]) : 1000;
  HOST_PREFIX = KELVO_BENCH_DATA_DIR;
  HOST_RUNNING = 1;
  BOOTING = 0;
  kelvoGdkThreadsInit();
  uiInstallScreens();
  {
    GdkLock gdk;
    switchState(&screen);
  }

  return kelvo::bench::runFootswitchLatency(uiBoardEvents(), presses, handled, handledAt, "footswitch message to the screen's handler",
                                           "virtual board -> reader -> screen handler");
}
