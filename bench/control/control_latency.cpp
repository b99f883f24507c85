// Footswitch latency: from the virtual board writing a press message to
// buttonPressed running in the host's reader, beside the bare round trip of
// the same two bytes through a pseudo-terminal, measured in the same run.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "host/control/control_board.h"
#include "host/control/controllers.h"
#include "host/control/raw_serial.h"
#include "host/core/globals.h"
#include "host/ui/input.h"
#include "platform/board/virtual_board.h"
#include "bench/support/latency_report.h"

using kelvo::bench::barePtyRoundTrips;
using kelvo::bench::nowNs;
using kelvo::bench::report;

namespace {

std::atomic<long long> pressedAt{0};
std::atomic<int> pressCount{0};

void timePress(int) {
  pressedAt = nowNs();
  pressCount++;
}

}  // namespace

int main(int argc, char** argv) {
  const int presses = argc > 1 ? std::atoi(argv[1]) : 1000;
  HOST_PREFIX = KELVO_BENCH_DATA_DIR;
  HOST_RUNNING = 1;
  BOOTING = 0;

  BoardEvents events;
  events.buttonPressed = timePress;
  return kelvo::bench::runFootswitchLatency(events, presses, pressCount, pressedAt, "footswitch message to buttonPressed",
                                           "virtual board -> reader -> buttonPressed");
}
