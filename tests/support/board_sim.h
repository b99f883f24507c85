// The virtual control board as its own process (kelvo-board-sim), for tests
// that run the host as a program. In-process tests use
// kelvo::board::VirtualBoard directly.
#pragma once

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace kelvo::test {

class BoardSim {
 public:
  BoardSim() = default;
  ~BoardSim() { stop(); }

  // Starts the simulator with extra arguments and waits for its PORT line.
  bool start(const std::string& outputPath, const std::vector<std::string>& arguments = {});
  void stop();

  const std::string& port() const { return port_; }
  Environment environment() const { return {{"KELVO_CONTROL_PORT", port_}}; }
  bool command(const std::string& line) { return process_.writeLine(line); }
  bool waitFor(const std::string& text, int timeoutMs) const { return process_.waitForOutput(text, timeoutMs); }
  std::string output() const { return process_.output(); }
  ChildProcess& process() { return process_; }

 private:
  ChildProcess process_;
  std::string port_;
};

}  // namespace kelvo::test
