/*
 * Learns about the machine by running df and wine and reading what they print. Both queries start
 * a child, collect its output with readAll under a ten-second deadline, close the descriptor and
 * then reap the child, killing it first if it was late. A late df yields nothing, while a late
 * wine still gives the text that had arrived.
 */
#include "host/core/system_info.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>

#include "host/core/globals.h"
#include "host/core/spawn.h"
#include "host/core/utils.h"

namespace {

constexpr double kKilobytesPerGigabyte = 1048576.0;
// A wine that hangs must not hang the information page with it.
constexpr auto kWineVersionTimeout = std::chrono::seconds(10);

// Everything a descriptor yields until it ends or fails; false on time-out.
bool readAll(int fd, std::string& text, std::chrono::steady_clock::time_point deadline) {
  char block[512];
  for (;;) {
    // Worked out anew on each pass, so the deadline covers the whole output and a child that
    // trickles bytes cannot extend it. Less than a millisecond left rounds to 0 and counts as a
    // time-out, so poll is never given a negative timeout, which would wait without end.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return false;
    if (ready < 0) return true;  // nothing more can come
    ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;  // end of the pipe, or EIO once the terminal closed
    text.append(block, static_cast<std::size_t>(n));
  }
}

// Ends a child that overran its time; it is ours, so by its pid.
void stopChild(pid_t pid) {
  kill(pid, SIGKILL);
  // Reaping also takes the pid out of the set that endAllChildren signals.
  kelvo::waitForChild(pid);
}

std::string diskInfoFolder() {
  if (!APP_PREFIX.empty() && fileExists(APP_PREFIX.c_str())) return APP_PREFIX;
  const char* home = std::getenv("HOME");
  if (home != nullptr && fileExists(home)) return home;
  return "/";
}

}  // namespace

std::string wineProgram() {
  const char* wine = std::getenv("KELVO_WINE");
  return (wine != nullptr && *wine != '\0') ? wine : "/usr/bin/wine";
}

std::optional<DiskInfo> parseDfOutput(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);  // the header
  if (!std::getline(lines, line)) return std::nullopt;
  std::istringstream fields(line);
  std::string name, total, used, available, capacity;
  // For "/dev/sda1 2097152 1048576 1048576 50% /" this gives 50 percent, 1.0 used and 2.0 total,
  // the sizes being taken as 1024-byte blocks. The mount point is not read, so spaces in it do no
  // harm.
  if (!(fields >> name >> total >> used >> available >> capacity)) return std::nullopt;
  if (capacity.empty() || capacity.back() != '%') return std::nullopt;
  DiskInfo info;
  info.percent = std::atoi(capacity.c_str());
  info.usedGb = static_cast<float>(std::strtod(used.c_str(), nullptr) / kKilobytesPerGigabyte);
  info.totalGb = static_cast<float>(std::strtod(total.c_str(), nullptr) / kKilobytesPerGigabyte);
  return info;
}

void getDiskInfo(int* percent, float* usedGb, float* totalGb) {
  kelvo::UniqueFd output;
  // With -P each filesystem stays on one line, however long its name, which parseDfOutput relies
  // on.
  pid_t pid = kelvo::spawnWithOutput("df", {"df", "-P", "--", diskInfoFolder()}, output);
  if (pid < 0) return;
  std::string text;
  bool complete = readAll(output.get(), text, std::chrono::steady_clock::now() + std::chrono::seconds(10));
  // Closed before the wait, so a child still writing gets SIGPIPE instead of blocking on a full
  // pipe while we wait for it.
  output.reset();
  if (!complete) {
    stopChild(pid);
    return;
  }
  int status = kelvo::waitForChild(pid);
  if (status != 0) return;
  std::optional<DiskInfo> info = parseDfOutput(text);
  if (!info) return;
  if (percent != nullptr) *percent = info->percent;
  if (usedGb != nullptr) *usedGb = info->usedGb;
  if (totalGb != nullptr) *totalGb = info->totalGb;
}

std::optional<std::string> getWineVersion() {
  std::string wine = wineProgram();
  std::optional<kelvo::PtyChild> child = kelvo::spawnOnPty(wine, {wine, "--version"});
  if (!child) return std::nullopt;
  std::string text;
  bool complete = readAll(child->master.get(), text, std::chrono::steady_clock::now() + kWineVersionTimeout);
  child->master.reset();
  if (!complete) {
    stopChild(child->pid);
  } else {
    kelvo::waitForChild(child->pid);
  }
  // The terminal ends the line with "\r\n"; the version follows "wine-".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // "wine-9.0" gives "9.0". Five characters or fewer give an empty string, which is distinct from
  // the none returned when wine could not be started.
  return text.size() > 5 ? text.substr(5) : std::string();
}
