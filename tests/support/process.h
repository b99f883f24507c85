// Child processes for tests: started from an argument vector with a chosen
// environment, output captured in files, stopped only by their own pid.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::test {

using Environment = std::map<std::string, std::string>;

// The current environment with `overrides` applied (an empty value
// removes the variable).
std::vector<std::string> mergedEnvironment(const Environment& overrides);

class ChildProcess {
 public:
  struct Options {
    std::vector<std::string> argv;
    Environment environment;     // on top of the test's own environment
    std::string outputPath;      // standard output (and error, unless errorPath)
    std::string errorPath;
    bool pipeInput = false;      // give the child a pipe as standard input
    std::string workingDirectory;
  };

  ChildProcess() = default;
  explicit ChildProcess(Options options);
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Writes a line to the child's standard input.
  bool writeLine(const std::string& line);
  void closeInput();

  // The exit status (128 + signal for a signal), or none on time-out.
  std::optional<int> wait(int timeoutMs);
  bool running();
  // SIGTERM, then SIGKILL when it has not gone after `graceMs`.
  std::optional<int> stop(int graceMs = 5000);
  void signal(int sig);

  std::string output() const;  // what it wrote so far
  std::string errors() const;
  // Waits until the output (or error file) holds `text`.
  bool waitForOutput(const std::string& text, int timeoutMs) const;
  bool waitForErrors(const std::string& text, int timeoutMs) const;

 private:
  Options options_;
  pid_t pid_ = -1;
  int input_ = -1;
  std::optional<int> status_;
};

std::string readText(const std::string& path);
bool waitForFileText(const std::string& path, const std::string& text, int timeoutMs);

}  // namespace kelvo::test
