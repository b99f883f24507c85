// A private JACK server for one test: the dummy driver under a unique
// server name. Clients reach it through JACK_DEFAULT_SERVER.
#pragma once

#include <string>

#include "tests/support/process.h"

namespace kelvo::test {

class JackServer {
 public:
  JackServer() = default;
  ~JackServer() { stop(); }
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  // A fresh name for a server started by someone else (the host, through
  // the jackd stub), unique across parallel tests.
  static std::string uniqueName();

  // Starts /usr/bin/jackd and waits until a client can connect.
  bool start(int rate = 48000, int period = 128, const std::string& logPath = "");
  void stop();
  // A signal to the server (SIGSTOP makes it hang, SIGCONT lets it go on).
  void signal(int sig) { process_.signal(sig); }
  const std::string& name() const { return name_; }
  Environment environment() const { return {{"JACK_DEFAULT_SERVER", name_}, {"JACK_NO_START_SERVER", "1"}}; }

  // Polls until a client can open on `name` (or the time runs out).
  static bool waitUntilUp(const std::string& name, int timeoutMs);

 private:
  std::string name_;
  ChildProcess process_;
};

}  // namespace kelvo::test
