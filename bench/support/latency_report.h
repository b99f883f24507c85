// What the latency benchmarks share: the distribution line they print and
// the bare pseudo-terminal round trip they print it beside.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <vector>

#include "host/control/control_board.h"
#include "host/control/raw_serial.h"
#include "host/core/globals.h"
#include "platform/board/virtual_board.h"

namespace kelvo::bench {

inline long long nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// "<what> median ... p99 ... max ... (n=...)" of samples in microseconds.
inline void report(const char* what, std::vector<double> us) {
  if (us.empty()) {
    std::printf("%-46s no samples\n", what);
    return;
  }
  std::sort(us.begin(), us.end());
  auto at = [&](double q) { return us[static_cast<std::size_t>(q * static_cast<double>(us.size() - 1))]; };
  std::printf("%-46s median %8.1f us   p99 %8.1f us   max %8.1f us   (n=%zu)\n", what, at(0.5), at(0.99),
              us.back(), us.size());
}

// Two bytes written on the master side, read on the slave side as soon as
// poll wakes: what the link itself costs.
inline std::vector<double> barePtyRoundTrips(int count) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  grantpt(master);
  unlockpt(master);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
  kelvo::serial::makeRaw(slave);
  std::vector<double> us;
  const unsigned char message[2] = {0x92, 0x7F};
  for (int i = 0; i < count; ++i) {
    const long long start = nowNs();
    if (write(master, message, 2) != 2) break;
    int have = 0;
    while (have < 2) {
      pollfd p{slave, POLLIN, 0};
      poll(&p, 1, 100);
      unsigned char buffer[2];
      const ssize_t n = read(slave, buffer, sizeof buffer - have);
      if (n > 0) have += static_cast<int>(n);
    }
    us.push_back(static_cast<double>(nowNs() - start) / 1000.0);
  }
  close(slave);
  close(master);
  return us;
}

// Presses and releases the footswitches in turn, `presses` times, and times
// each press from the board's message until `handled` grows; `handledAt`
// holds when it did.
inline std::vector<double> timePresses(kelvo::board::VirtualBoard& board, int presses, const std::atomic<int>& handled,
                                       const std::atomic<long long>& handledAt) {
  std::vector<double> us;
  for (int i = 0; i < presses; ++i) {
    const int before = handled;
    const long long start = nowNs();
    board.press(i % 4);
    while (handled == before) std::this_thread::yield();
    us.push_back(static_cast<double>(handledAt - start) / 1000.0);
    board.release(i % 4);
    // Presses a little apart, as a foot makes them, so each meets an idle reader.
    std::this_thread::sleep_for(std::chrono::microseconds(1500 + (i * 397) % 1000));
  }
  return us;
}

// The whole footswitch measurement: the virtual board brought up by the
// host's link from the firmware in HOST_PREFIX, `presses` timed presses,
// then the bare round trip beside them. The exit status of the benchmark.
inline int runFootswitchLatency(const BoardEvents& events, int presses, const std::atomic<int>& handled,
                                const std::atomic<long long>& handledAt, const char* title, const char* what) {
  kelvo::board::Options options;
  options.image = kelvo::board::readImage(HOST_PREFIX + "/firmware.bin");
  kelvo::board::VirtualBoard board(options);
  if (!board.start()) return 1;
  setenv("KELVO_CONTROL_PORT", board.portPath().c_str(), 1);
  if (controlInit(events) != 0) return 1;
  const std::vector<double> latency = timePresses(board, presses, handled, handledAt);
  controlClose();
  std::printf("%s, %d presses\n", title, presses);
  report(what, latency);
  report("bare pseudo-terminal write -> read", barePtyRoundTrips(presses));
  return 0;
}

}  // namespace kelvo::bench
