/*
 * Turns the output of a running tar into short names for display. runTarWithProgress reads the
 * terminal block by block and gives each block to TarProgress::feed, which cuts it into lines,
 * sets tar's complaints aside and keeps the newest name, shortened by progressName. After each
 * block the loop prints the complaints and, if enough time has passed, hands the name to the
 * callback. runTar needs none of this and only runs the program.
 */
#include "offline/tar_progress.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "host/core/spawn.h"

namespace offline {

namespace {

constexpr const char* kTar = "/bin/tar";
// Names change faster than anyone can read; the label follows at this pace
// while tar itself is never held up by the display.
constexpr auto kShowInterval = std::chrono::milliseconds(20);

}  // namespace

// The size tests keep a lone "/" whole, while "local/boards/" first loses its end slash and then
// everything up to the last one left.
std::string progressName(const std::string& line) {
  std::string name = line;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  std::size_t slash = name.rfind('/');
  return (slash == std::string::npos || name.size() == 1) ? name : name.substr(slash + 1);
}

bool TarProgress::feed(const char* data, std::size_t length) {
  pending_.append(data, length);
  bool changed = false;
  std::size_t start = 0;
  for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = pending_.substr(start, end - start);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line.rfind("tar: ", 0) == 0 || line.rfind("gzip: ", 0) == 0) {
      messages_.push_back(line);
      continue;
    }
    latestName_ = progressName(line);
    changed = true;
  }
  // The unfinished tail waits for the next block: "local/a\r\nloc" gives the name "a" and keeps
  // "loc".
  pending_.erase(0, start);
  return changed;
}

std::vector<std::string> TarProgress::takeMessages() {
  std::vector<std::string> messages;
  messages.swap(messages_);
  return messages;
}

std::optional<int> runTarWithProgress(const std::vector<std::string>& arguments,
                                      const std::function<void(const std::string& name)>& onName) {
  std::optional<kelvo::PtyChild> child = kelvo::spawnOnPty(kTar, arguments);
  if (!child) return std::nullopt;
  TarProgress progress;
  // Set back by one interval so that the first name shows at once.
  auto lastShown = std::chrono::steady_clock::now() - kShowInterval;
  bool unshown = false;
  char block[512];
  for (;;) {
    ssize_t n = ::read(child->master.get(), block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO: tar and everything it started let go of the terminal
    unshown |= progress.feed(block, static_cast<std::size_t>(n));
    for (const std::string& message : progress.takeMessages()) std::printf("KelvoOffline: %s\n", message.c_str());
    auto now = std::chrono::steady_clock::now();
    if (unshown && now - lastShown >= kShowInterval) {
      onName(progress.latestName());
      lastShown = now;
      unshown = false;
    }
  }
  // The last name may have come inside the interval; without this call it would never show.
  if (unshown) onName(progress.latestName());
  child->master.reset();
  return kelvo::waitForChild(child->pid);
}

int runTar(const std::vector<std::string>& arguments) { return kelvo::runProgram(kTar, arguments); }

}  // namespace offline
