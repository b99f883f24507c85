/*
 * Runs jackd with the dummy driver as a child process and counts it as up once a client has opened
 * on it. start() takes a fresh name, spawns the server and polls it, so a true result means one
 * client has already connected and closed again.
 */
#include "tests/support/jack_server.h"

#include <jack/jack.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "host/audio/jack_clients.h"
#include "tests/support/bounds.h"

namespace kelvo::test {

// The pid separates test processes running at once, the atomic counter calls within one: process
// 812 gets kelvo-test-812-0, then kelvo-test-812-1.
std::string JackServer::uniqueName() {
  static std::atomic<int> counter{0};
  return "kelvo-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

bool JackServer::waitUntilUp(const std::string& name, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + bound(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    // Through the host's roster: closing a client that is still taking in
    // another's arrival can hang the whole process.
    jack_client_t* client = jackClientOpen("kelvo-probe", JackNullOption, nullptr, nullptr, nullptr, name.c_str());
    if (client != nullptr) {
      jackClientClose(client);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool JackServer::start(int rate, int period, const std::string& logPath) {
  name_ = uniqueName();
  ChildProcess::Options options;
  options.argv = {"/usr/bin/jackd", "-n", name_, "-d", "dummy", "-r", std::to_string(rate), "-p",
                  std::to_string(period)};
  options.outputPath = logPath.empty() ? "/dev/null" : logPath;
  options.environment = {{"JACK_NO_START_SERVER", "1"}};
  // Move assignment first stops a server still held from an earlier start().
  process_ = ChildProcess(std::move(options));
  if (!process_.started()) return false;
  return waitUntilUp(name_, 20000);
}

void JackServer::stop() {
  if (process_.started()) process_.stop(5000);
}

}  // namespace kelvo::test
