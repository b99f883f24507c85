/*
 * Runs an X server as a child process and learns its display number through a pipe. A successful
 * start comes first: it sets the display name, and both kill and stop do nothing unless the
 * process has started.
 */
#include "tests/support/xvfb.h"
#include "tests/support/bounds.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace kelvo::test {

bool Xvfb::start(const std::string& screen) {
  // Xvfb writes the display number it chose to the descriptor given with
  // -displayfd, which avoids racing other tests for a free display.
  int fds[2];
  if (pipe(fds) != 0) return false;
  std::string fd = std::to_string(fds[1]);
  ChildProcess::Options options;
  options.argv = {"Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
  options.outputPath = "/dev/null";
  process_ = ChildProcess(std::move(options));
  ::close(fds[1]);
  if (!process_.started()) {
    ::close(fds[0]);
    return false;
  }
  std::string number;
  auto deadline = std::chrono::steady_clock::now() + bound(20000);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    // The wait is at most 100 ms, so a silent server still lets the deadline be tested again.
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    ssize_t n = ::read(fds[0], &c, 1);
    // Zero means end of file; with no digits read before it, start returns false.
    if (n <= 0) break;
    if (c == '\n') break;
    number.push_back(c);
  }
  ::close(fds[0]);
  if (number.empty()) return false;
  display_ = ":" + number;
  return true;
}

void Xvfb::kill() {
  if (process_.started()) {
    process_.signal(SIGKILL);
    process_.wait(5000);
  }
}

void Xvfb::stop() {
  if (process_.started()) process_.stop(5000);
}

}  // namespace kelvo::test
