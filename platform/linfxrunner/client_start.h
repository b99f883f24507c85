// What both plug-in client programs (LinFxRunner and the scripted stand-in
// for the Windows one) do before they serve: read the host's command line
// and turn termination signals into something the serving loop can poll.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace linfx {

// [-d] [-j] -s SOCKET PLUGIN, the plug-in last.
struct ClientArguments {
  std::string socketPath;
  std::string pluginPath;
  bool probe = false;    // -j: the installer asks whether the plug-in can be used
  bool downmix = false;  // -d: mix the plug-in's outputs down to stereo
};
bool parseClientArguments(int argc, char** argv, ClientArguments& arguments);

// SIGTERM, SIGINT, SIGHUP and SIGQUIT blocked in every thread and readable
// on `signalFd`; SIGPIPE ignored; a non-blocking pipe for the program's own
// threads to wake the serving loop.
struct ClientSignals {
  int signalFd = -1;
  int wakeRead = -1;
  int wakeWrite = -1;
};
// False (with errno set) when the descriptors could not be had.
bool takeClientSignals(ClientSignals& signals);

// Runs `ending` (what closes the JACK client, which waits for the server)
// on a thread of its own for at most `bound`: true when it finished. When
// it did not, the server hangs, and the program must leave at once with
// _exit, the thread still running, so that a client whose host has gone
// never waits for a server that may never answer.
bool endWithin(const std::function<void()>& ending, std::chrono::milliseconds bound);
inline constexpr std::chrono::milliseconds kJackCloseBound{500};

}  // namespace linfx
