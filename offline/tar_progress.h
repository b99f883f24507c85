// tar run on a pseudo-terminal, so that its list of names arrives line by
// line as it works; the names become the progress text of the popup.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace offline {

// Splits tar's terminal output into lines ("\r\n" on a terminal) and keeps
// the base name of the latest one.
class TarProgress {
 public:
  // Adds output; true when a new complete line arrived.
  bool feed(const char* data, std::size_t length);
  const std::string& latestName() const { return latestName_; }
  // Lines that are tar's own complaints ("tar: ..."), for the log.
  std::vector<std::string> takeMessages();

 private:
  std::string pending_;
  std::string latestName_;
  std::vector<std::string> messages_;
};

// The base name of one line of tar's verbose output ("local/boards/" gives
// "boards").
std::string progressName(const std::string& line);

// Runs /bin/tar with `arguments` (argument 0 included) on a terminal and
// calls `onName` with the file it is at, at most every 20 ms. Returns the
// wait status, or none when no process could be started.
std::optional<int> runTarWithProgress(const std::vector<std::string>& arguments,
                                      const std::function<void(const std::string& name)>& onName);

// Runs /bin/tar with `arguments` with its output discarded; the wait status
// (-1 when it could not be started).
int runTar(const std::vector<std::string>& arguments);

}  // namespace offline
