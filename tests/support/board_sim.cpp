/*
 * Runs kelvo-board-sim as a child process and keeps the port from its first output line, which
 * environment() then passes on to a host.
 */
#include "tests/support/board_sim.h"

#include "tests/support/paths.h"

namespace kelvo::test {

bool BoardSim::start(const std::string& outputPath, const std::vector<std::string>& arguments) {
  ChildProcess::Options options;
  options.argv = {std::string(kBuildBin) + "/kelvo-board-sim"};
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  options.outputPath = outputPath;
  options.pipeInput = true;
  process_ = ChildProcess(std::move(options));
  // Waiting for the newline makes sure the line is whole: "PORT 7" then gives port_ "7".
  if (!process_.started() || !process_.waitForOutput("\n", 10000)) return false;
  std::string first = process_.output();
  first = first.substr(0, first.find('\n'));
  if (first.rfind("PORT ", 0) != 0) return false;
  port_ = first.substr(5);
  return true;
}

void BoardSim::stop() {
  if (process_.started()) process_.stop(3000);
}

}  // namespace kelvo::test
