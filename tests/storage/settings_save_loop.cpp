// Loads the global settings of HOME (argv[1]) and saves them with changing
// values until it is killed.
#include <cstdio>
#include <string>

#include "host/core/globals.h"
#include "host/storage/global_settings.h"

void setAlsaHeadphonesVolume(int) {}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  setHostPaths(argv[1]);
  loadConfig();
  std::puts("saving");
  std::fflush(stdout);
  for (unsigned i = 0;; ++i) {
    globalSettings.headphonesVolume = static_cast<int>(i % 101);
    wiFiControlPassword = std::string(i % 4000, 'p');  // documents of changing size
    saveGlobalSettings();
  }
}
