// Set-parameter latency over the plug-in link: host call -> LinFxRunner ->
// answer, beside a bare UNIX-socket round trip of the same sizes to a
// process that only echoes, measured in the same run.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/effects/rpc_calls.h"
#include "host/effects/rpc_client.h"
#include "tests/support/jack_server.h"
#include "tests/support/temp_home.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kCalls = 10000;
// Rounds run before the measured ones in both loops; their times are thrown away.
constexpr int kWarmUp = 500;

double microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Figures {
  double median, p99, max;
};

// The position is cut down to a whole index: with 10000 samples the median is index 4999 (from
// 4999.5) and p99 is index 9899 (from 9899.01).
Figures figures(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  auto at = [&](double q) { return us[static_cast<std::size_t>(q * static_cast<double>(us.size() - 1))]; };
  return {at(0.5), at(0.99), us.back()};
}

// A process that answers every read of a request with `answerSize` bytes.
pid_t startEcho(const std::string& path, std::size_t answerSize) {
  int server = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most one byte less than the field holds; the zeroed struct supplies the terminator.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  // Bound and listening before the fork, so the parent can connect at once, even if the child
  // hasn't reached accept yet.
  if (bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(server, 1) != 0) return -1;
  pid_t pid = fork();
  // The parent drops its copy of the listening socket and returns; everything below runs in the
  // child.
  if (pid != 0) {
    close(server);
    return pid;
  }
  int connection = accept(server, nullptr, nullptr);
  std::string answer(answerSize, ' ');
  char buffer[4096];
  // One answer per read is enough because the other side sends its next request only after the
  // whole answer has arrived. The loop ends when that side closes and read returns 0.
  while (read(connection, buffer, sizeof buffer) > 0)
    if (write(connection, answer.data(), answer.size()) < 0) break;
  // Leaves without running the destructors and exit handlers inherited from the parent, or
  // flushing its copied output buffers.
  _exit(0);
}

// The same request out and an answer of the same size back, waiting with
// poll on a non-blocking socket as the link does, but nothing else.
std::vector<double> bareRoundTrips(const std::string& path, const std::string& request, std::size_t answerSize) {
  int fd = rpcClientConnect(path);  // plain connect; the echo does not speak JSON
  std::vector<double> us;
  char buffer[4096];
  for (int i = 0; i < kWarmUp + kCalls; ++i) {
    Clock::time_point start = Clock::now();
    if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) break;
    std::size_t have = 0;
    // A stream may deliver the answer in pieces, so the bytes are added up. When poll times out
    // after 100 ms, the read finds nothing and the loop waits again.
    while (have < answerSize) {
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, 100);
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) have += static_cast<std::size_t>(n);
    }
    if (i >= kWarmUp) us.push_back(microseconds(Clock::now() - start));
  }
  close(fd);
  return us;
}

std::vector<double> linkSetParameter(int link, std::size_t& answerSize) {
  std::vector<double> us;
  RpcBuffer buffer;
  for (int i = 0; i < kWarmUp + kCalls; ++i) {
    // Built before the clock starts, so encoding isn't timed. The value steps from 0.00 to 0.99
    // and repeats: call 250 sends 0.50.
    std::string request = rpcRequest(RPC_SET_PARAM, {0, rpcEncodeValue((i % 100) / 100.0)});
    Clock::time_point start = Clock::now();
    int count = rpcClientCall(link, request, &buffer, 100);
    Clock::duration took = Clock::now() - start;
    // A failed call is reported and gives no sample, but the loop carries on with the next.
    if (count <= 0) {
      std::printf("call %d failed (%d)\n", i, count);
      continue;
    }
    // Hands the size of the latest answer to main, which has the echo send back as many bytes.
    answerSize = static_cast<std::size_t>(count);
    if (i >= kWarmUp) us.push_back(microseconds(took));
  }
  return us;
}

}  // namespace

int main() {
  // Makes a write to a closed socket fail with an error instead of ending the process. The forked
  // echo inherits this.
  std::signal(SIGPIPE, SIG_IGN);
  kelvo::test::TempHome home;
  std::filesystem::create_directories(home.socketDir());
  kelvo::test::JackServer jack;
  if (!jack.start(48000, 128, home.path("jackd.log"))) {
    std::printf("no JACK server\n");
    return 1;
  }
  kelvo::test::ChildProcess::Options options;
  std::string socketPath = home.socketDir() + "/amp_1181.so";
  options.argv = {home.hostPrefix() + "/LinFxRunner", "-s", socketPath, "/usr/lib/ladspa/amp_1181.so"};
  options.environment = home.environment();
  // Added after the home's variables, so the JACK server's value wins where both set the same
  // name.
  for (const auto& [name, value] : jack.environment()) options.environment[name] = value;
  options.outputPath = home.path("runner.out");
  Clock::time_point spawned = Clock::now();
  kelvo::test::ChildProcess runner(std::move(options));
  RpcPeer peer{rpcClientConnect(socketPath, [&] { return runner.running(); })};
  double connectMs = microseconds(Clock::now() - spawned) / 1000.0;
  std::string name;
  // Asks until a name comes back. The pauses alone add up to at least 4 s (2000 times 2 ms) before
  // it gives up.
  for (int i = 0; i < 2000 && name.empty(); ++i) {
    rpcQueryText(peer, RPC_GET_CLIENT_NAME, 0, name, RPC_CLIENT_NAME_SIZE);
    if (name.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Counted from the spawn like connectMs, so it includes the time to connect.
  double describedMs = microseconds(Clock::now() - spawned) / 1000.0;
  if (name.empty()) {
    std::printf("LinFxRunner did not come up: %s\n", runner.output().c_str());
    return 1;
  }
  rpcCommand(peer, RPC_SET_ACTIVE, 1);

  std::size_t answerSize = 0;
  // A fixed request for the echo, which ignores the content; its length is also the outgoing size
  // printed below.
  const std::string sample = rpcRequest(RPC_SET_PARAM, {0, 500000});
  // Has to run before the echo starts, because this call fills in answerSize.
  Figures link = figures(linkSetParameter(peer.link, answerSize));
  rpcBareCall(peer, RPC_QUIT);
  runner.wait(5000);
  rpcClientDisconnect(peer.link);

  std::string echoPath = home.socketDir() + "/echo";
  pid_t echo = startEcho(echoPath, answerSize);
  Figures bare = figures(bareRoundTrips(echoPath, sample, answerSize));
  // Returns once the echo has exited, which it does after bareRoundTrips closes its end of the
  // connection.
  waitpid(echo, nullptr, 0);

  std::printf("%d calls of %zu bytes out, %zu back (plug-in running at 48 kHz / 128)\n", kCalls, sample.size(),
              answerSize);
  std::printf("%-36s %10s %10s %10s\n", "", "median us", "p99 us", "max us");
  std::printf("%-36s %10.1f %10.1f %10.1f\n", "set parameter via LinFxRunner", link.median, link.p99, link.max);
  std::printf("%-36s %10.1f %10.1f %10.1f\n", "bare UNIX-socket echo", bare.median, bare.p99, bare.max);
  // Compares median and p99 only; the max column stays blank.
  std::printf("%-36s %10.2f %10.2f\n", "ratio", link.median / bare.median, link.p99 / bare.p99);
  std::printf("start to connected %.1f ms, to JACK name known %.1f ms\n", connectMs, describedMs);
  return 0;
}
