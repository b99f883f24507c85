// An X server of its own for one test (Xvfb picks a free display).
#pragma once

#include <string>

#include "tests/support/process.h"

namespace kelvo::test {

class Xvfb {
 public:
  Xvfb() = default;
  ~Xvfb() { stop(); }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool start(const std::string& screen = "1024x600x24");
  void stop();
  // Ends the server at once, as a crashed display would go.
  void kill();
  const std::string& display() const { return display_; }  // ":N"
  Environment environment() const { return {{"DISPLAY", display_}}; }

 private:
  std::string display_;
  ChildProcess process_;
};

}  // namespace kelvo::test
