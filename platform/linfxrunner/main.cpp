// LinFxRunner: hosts one LADSPA plug-in for KelvoHost.
//   LinFxRunner [-d] [-j] -s SOCKET PLUGIN
// Listens on SOCKET at once, then loads the first plug-in of PLUGIN and
// opens a JACK client for it; serves the host's one connection and quits on
// the quit method, when the host closes the connection, or on SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/linfxrunner/link_server.h"
#include "platform/linfxrunner/runner.h"

namespace {

// A host gives up connecting after 20 s; a client nobody reached by then
// is not wanted.
constexpr std::chrono::seconds kAcceptWithin{30};

struct Arguments {
  std::string socketPath;
  std::string pluginPath;
  bool probe = false;
};

bool parseArguments(int argc, char** argv, Arguments& arguments) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-d") continue;  // the downmix to stereo is the VST client's; LADSPA ports are at most stereo here
    if (a == "-j") {
      arguments.probe = true;
      continue;
    }
    if (a == "-s") {
      if (argc - i != 3) return false;
      arguments.socketPath = argv[i + 1];
      arguments.pluginPath = argv[i + 2];
      return !arguments.socketPath.empty() && !arguments.pluginPath.empty();
    }
    return false;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments;
  if (!parseArguments(argc, argv, arguments)) {
    std::fprintf(stderr, "usage: LinFxRunner [-d] [-j] -s SOCKET PLUGIN\n");
    return 2;
  }

  // Signals arrive as readable data on the serving loop, in every thread.
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&signals, s);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
  int wake[2];
  if (signalFd < 0 || pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("LinFxRunner");
    return 1;
  }

  std::string error;
  std::unique_ptr<linfx::LinkServer> server = linfx::LinkServer::listenAt(arguments.socketPath, error);
  if (!server) {
    std::fprintf(stderr, "LinFxRunner: %s\n", error.c_str());
    return 1;
  }

  linfx::Runner runner(arguments.pluginPath, arguments.probe, wake[1]);
  std::thread setUp([&runner] { runner.setUp(); });
  linfx::LinkServer::End end = server->serve(
      [&runner](json_object* request, bool& quit) { return runner.answer(request, quit); }, {wake[0], signalFd},
      kAcceptWithin);

  int status = 0;
  if (end == linfx::LinkServer::End::NoHost) {
    std::fprintf(stderr, "LinFxRunner: no host connected\n");
    status = 1;
  } else if (end == linfx::LinkServer::End::Woken) {
    char reason = 0;
    if (read(wake[0], &reason, 1) == 1) {
      if (reason == 'j') std::fprintf(stderr, "LinFxRunner: the JACK server went away\n");
      status = 1;
    }
  }
  setUp.join();
  runner.shutDown();
  server.reset();
  return status;
}
