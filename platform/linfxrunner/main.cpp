// LinFxRunner: hosts one LADSPA or LV2 plug-in for KelvoHost.
//   LinFxRunner [-d] [-j] -s SOCKET PLUGIN
// PLUGIN is a LADSPA file (its first plug-in is hosted) or "lv2:" and an
// LV2 plug-in's URI. Listens on SOCKET at once, then loads the plug-in and
// opens a JACK client for it; serves the host's one connection and quits on
// the quit method, when the host closes the connection, or on SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/linfxrunner/client_start.h"
#include "platform/linfxrunner/link_server.h"
#include "platform/linfxrunner/runner.h"

namespace {

// A host gives up connecting after 20 s; a client nobody reached by then
// is not wanted.
constexpr std::chrono::seconds kAcceptWithin{30};

}  // namespace

int main(int argc, char** argv) {
  linfx::ClientArguments arguments;
  if (!linfx::parseClientArguments(argc, argv, arguments)) {
    std::fprintf(stderr, "usage: LinFxRunner [-d] [-j] -s SOCKET PLUGIN\n");
    return 2;
  }

  // Signals arrive as readable data on the serving loop, in every thread.
  linfx::ClientSignals signals;
  if (!linfx::takeClientSignals(signals)) {
    std::perror("LinFxRunner");
    return 1;
  }

  std::string error;
  std::unique_ptr<linfx::LinkServer> server = linfx::LinkServer::listenAt(arguments.socketPath, error);
  if (!server) {
    std::fprintf(stderr, "LinFxRunner: %s\n", error.c_str());
    return 1;
  }

  linfx::Runner runner(linfx::pluginOpenerFor(arguments.pluginPath), arguments.probe, signals.wakeWrite);
  std::thread setUp([&runner] { runner.setUp(); });
  linfx::LinkServer::End end = server->serve(
      [&runner](json_object* request, bool& quit) { return runner.answer(request, quit); }, {signals.wakeRead, signals.signalFd},
      kAcceptWithin);

  int status = 0;
  if (end == linfx::LinkServer::End::NoHost) {
    std::fprintf(stderr, "LinFxRunner: no host connected\n");
    status = 1;
  } else if (end == linfx::LinkServer::End::Woken) {
    char reason = 0;
    if (read(signals.wakeRead, &reason, 1) == 1) {
      if (reason == 'j') std::fprintf(stderr, "LinFxRunner: the JACK server went away\n");
      status = 1;
    }
  }
  server.reset();  // the socket goes at once
  if (!linfx::endWithin(
          [&] {
            setUp.join();
            runner.shutDown();
          },
          linfx::kJackCloseBound)) {
    std::fprintf(stderr, "LinFxRunner: the JACK server did not let the client go; ending without it\n");
    std::fflush(stderr);
    _exit(status);
  }
  return status;
}
