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

using Clock = std::chrono::steady_clock;

namespace {

std::atomic<long long> pressedAt{0};
std::atomic<int> pressCount{0};

long long nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void report(const char* what, std::vector<double> us) {
  std::sort(us.begin(), us.end());
  auto at = [&](double q) { return us[static_cast<std::size_t>(q * (us.size() - 1))]; };
  std::printf("%-44s median %8.1f us   p99 %8.1f us   max %8.1f us   (n=%zu)\n", what, at(0.5), at(0.99),
              us.back(), us.size());
}

// Two bytes written on the master side, read on the slave side as soon as
// poll wakes: what the link itself costs.
std::vector<double> barePtyRoundTrips(int count) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  grantpt(master);
  unlockpt(master);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
  kelvo::serial::makeRaw(slave);
  std::vector<double> us;
  const unsigned char message[2] = {0x92, 0x7F};
  for (int i = 0; i < count; ++i) {
    long long start = nowNs();
    if (write(master, message, 2) != 2) break;
    int have = 0;
    while (have < 2) {
      pollfd p{slave, POLLIN, 0};
      poll(&p, 1, 100);
      unsigned char buffer[2];
      ssize_t n = read(slave, buffer, sizeof buffer - have);
      if (n > 0) have += static_cast<int>(n);
    }
    us.push_back((nowNs() - start) / 1000.0);
  }
  close(slave);
  close(master);
  return us;
}

}  // namespace

void buttonPressed(int) {
  pressedAt = nowNs();
  pressCount++;
}
void buttonReleased(int) {}
int dialValueChanged(int) { return 0; }
void exprPedalValueChanged(int, int) {}
int switchPedalValueChanged(int, int, int*) { return 0; }

int main(int argc, char** argv) {
  const int presses = argc > 1 ? std::atoi(argv[1]) : 1000;
  HOST_PREFIX = KELVO_BENCH_DATA_DIR;
  HOST_RUNNING = 1;
  BOOTING = 0;

  kelvo::board::Options options;
  options.image = kelvo::board::readImage(HOST_PREFIX + "/firmware.bin");
  kelvo::board::VirtualBoard board(options);
  if (!board.start()) return 1;
  setenv("KELVO_CONTROL_PORT", board.portPath().c_str(), 1);
  if (controlInit() != 0) return 1;

  std::vector<double> latency;
  for (int i = 0; i < presses; ++i) {
    int before = pressCount;
    long long start = nowNs();
    board.press(i % 4);
    while (pressCount == before) std::this_thread::yield();
    latency.push_back((pressedAt - start) / 1000.0);
    board.release(i % 4);
    // Presses a little apart, as a foot makes them, so each meets an idle reader.
    std::this_thread::sleep_for(std::chrono::microseconds(1500 + (i * 397) % 1000));
  }
  controlClose();

  std::printf("footswitch message to buttonPressed, %d presses\n", presses);
  report("virtual board -> reader -> buttonPressed", latency);
  report("bare pseudo-terminal write -> read", barePtyRoundTrips(presses));
  return 0;
}
