// The environment a chain needs in a test or a benchmark: a temporary HOME
// applied to this process (stubs first in PATH), a fresh server name that
// the jackd stub and every client of this process use, and an empty ALSA
// configuration, so resetting a sound card control never reaches the
// machine's own card.
#pragma once

#include <stdlib.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "host/core/globals.h"

#include "tests/support/jack_server.h"
#include "tests/support/temp_home.h"

namespace kelvo::test {

class ChainEnvironment {
 public:
  explicit ChainEnvironment(bool withInstallation = true)
      : home_(withInstallation), serverName_(JackServer::uniqueName()) {
    home_.applyToThisProcess();
    setenv("JACK_DEFAULT_SERVER", serverName_.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    const std::string alsa = home_.path("alsa.conf");
    home_.writeFile(alsa, "");
    setenv("ALSA_CONFIG_PATH", alsa.c_str(), 1);
  }
  const TempHome& home() const { return home_; }
  const std::string& serverName() const { return serverName_; }

  // What loading effects into this process needs besides: a client that
  // went may not end it with SIGPIPE, LinFxRunner finds Debian's LADSPA
  // plug-ins, and the host's paths and socket folder are the temporary
  // HOME's.
  void prepareEffectLoading() const {
    std::signal(SIGPIPE, SIG_IGN);
    setenv("LADSPA_PATH", "/usr/lib/ladspa", 1);
    setHostPaths(home_.home());
    std::filesystem::create_directories(home_.socketDir());
  }

 private:
  TempHome home_;
  std::string serverName_;
};

}  // namespace kelvo::test
