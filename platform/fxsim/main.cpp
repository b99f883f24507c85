// kelvo-fx-sim: the scripted stand-in for the Windows plug-in client, run by
// the wine stub in place of WinFxRunner.
//   kelvo-fx-sim [-d] [-j] -s SOCKET PLUGIN.dll
// PLUGIN.dll is a JSON description of the simulated plug-in (see
// plugin_description.h). Listens on SOCKET at once, then opens its JACK
// client; serves the host's one connection and quits on the quit method,
// when the host closes the connection, or on SIGTERM, unless the
// description says it ignores quitting: then only SIGKILL ends it.
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/fxsim/plugin_description.h"
#include "platform/fxsim/sim_plugin.h"
#include "platform/linfxrunner/client_start.h"
#include "platform/linfxrunner/link_server.h"

namespace {

// A host gives up connecting after 20 s; a client nobody reached by then
// is not wanted.
constexpr std::chrono::seconds kAcceptWithin{30};
constexpr int kDeathStatus = 3;

bool endsWithDll(const std::string& path) {
  return path.size() > 4 && strcasecmp(path.c_str() + path.size() - 4, ".dll") == 0;
}

std::string winePrefix() {
  if (const char* prefix = std::getenv("WINEPREFIX"); prefix != nullptr && *prefix != '\0') return prefix;
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.wine";
}

// The description, or the reason there is none.
bool loadPlugin(const std::string& given, fxsim::PluginDescription& description, std::string& error) {
  if (!endsWithDll(given)) {
    error = given + " is not a plug-in file";
    return false;
  }
  return fxsim::loadPluginDescription(fxsim::linuxPathOf(given, winePrefix()), description, error);
}

[[noreturn]] void hangUntilKilled() {
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  linfx::ClientArguments arguments;
  if (!linfx::parseClientArguments(argc, argv, arguments)) {
    std::fprintf(stderr, "usage: kelvo-fx-sim [-d] [-j] -s SOCKET PLUGIN.dll\n");
    return 2;
  }

  // Signals arrive as readable data on the serving loop, in every thread.
  linfx::ClientSignals signals;
  if (!linfx::takeClientSignals(signals)) {
    std::perror("kelvo-fx-sim");
    return 1;
  }

  std::string error;
  std::unique_ptr<linfx::LinkServer> server = linfx::LinkServer::listenAt(arguments.socketPath, error);
  if (!server) {
    std::fprintf(stderr, "kelvo-fx-sim: %s\n", error.c_str());
    return 1;
  }

  fxsim::PluginDescription description;
  if (!loadPlugin(arguments.pluginPath, description, error)) {
    std::fprintf(stderr, "kelvo-fx-sim: %s\n", error.c_str());
    // The installer's probe stays to hear that the plug-in could not be
    // instantiated; an ordinary load ends, as a client whose plug-in fails.
    if (!arguments.probe) return 1;
    description = fxsim::PluginDescription();
    description.probe = 2;
  }
  if (!description.linkTrace.empty()) server->traceTo(description.linkTrace);
  std::fprintf(stderr, "kelvo-fx-sim: serving \"%s\"%s%s\n", description.name.c_str(),
               arguments.probe ? " as a probe" : "", arguments.downmix ? " mixed down to stereo" : "");

  const bool ignoreQuit = description.faults.ignoreQuit;
  std::vector<int> wakeFds{signals.wakeRead};
  if (ignoreQuit) {
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) signal(s, SIG_IGN);
  } else {
    wakeFds.push_back(signals.signalFd);
  }

  fxsim::SimPlugin plugin(std::move(description), signals.wakeWrite);
  std::thread setUp([&plugin] { plugin.setUp(); });
  linfx::LinkServer::End end = server->serve(
      [&plugin](json_object* request, bool& quit) { return plugin.answer(request, quit); }, wakeFds, kAcceptWithin);

  if (plugin.dying()) {
    // A crash: no goodbye to JACK, the socket file stays behind.
    std::fprintf(stderr, "kelvo-fx-sim: dying after %d calls\n", plugin.description().faults.dieAfterCalls);
    setUp.detach();
    _exit(kDeathStatus);
  }
  if (ignoreQuit) {
    std::fprintf(stderr, "kelvo-fx-sim: not quitting\n");
    hangUntilKilled();
  }

  int status = 0;
  if (end == linfx::LinkServer::End::NoHost) {
    std::fprintf(stderr, "kelvo-fx-sim: no host connected\n");
    status = 1;
  } else if (end == linfx::LinkServer::End::Woken) {
    char reason = 0;
    if (read(signals.wakeRead, &reason, 1) == 1) {
      if (reason == 'j') std::fprintf(stderr, "kelvo-fx-sim: the JACK server went away\n");
      status = 1;
    }
  }
  server.reset();  // the socket goes at once
  if (!linfx::endWithin(
          [&] {
            plugin.stopSetUp();
            setUp.join();
            plugin.shutDown();
          },
          linfx::kJackCloseBound)) {
    std::fprintf(stderr, "kelvo-fx-sim: the JACK server did not let the client go; ending without it\n");
    std::fflush(stderr);
    _exit(status);
  }
  return status;
}
