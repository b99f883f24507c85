// What the latency benchmarks share: the distribution line they print and
// the bare pseudo-terminal round trip they print it beside.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "host/control/raw_serial.h"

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

}  // namespace kelvo::bench
